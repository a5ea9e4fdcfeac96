// What a speculative render set-up prepares: a speculative render of the
// composition or a precomposition proxy for it.
#pragma once

enum E_TARKU_SPECRENDER_TYPE {
  TARKU_SPECRENDER_TYPE_SPEC_RENDER = 0,
  TARKU_SPECRENDER_TYPE_PRECOMP_PROXY = 1,
};
