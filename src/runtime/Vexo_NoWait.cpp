/*
 * Keeps one mark per thread, which each scope replaces and then puts back.
 */
#include "Vexo_NoWait.h"

namespace {
thread_local const char* t_noWait = nullptr;
}  // namespace

// A null who still sets a mark, since a null mark means waiting is allowed.
Vexo_NoWaitScope::Vexo_NoWaitScope(const char* who) : m_outer(t_noWait) { t_noWait = who ? who : "this thread"; }

Vexo_NoWaitScope::~Vexo_NoWaitScope() { t_noWait = m_outer; }

const char* Vexo_NoWaitScope::who() { return t_noWait; }
