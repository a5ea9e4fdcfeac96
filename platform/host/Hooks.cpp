/*
 * Records what plug-ins register and calls it back in order of registration. An identity has to be
 * made first, since registrations with an unknown id are refused; its refcon is looked up again
 * for each call. An error from a hook is logged and does not stop the round, so the hooks after it
 * still run.
 */
#include "Hooks.h"

#include "Host.h"
#include "HostLog.h"

namespace comphost {

// Ids count up from 1 and are not used again, so 0 never finds an identity.
AEGP_PluginID Hooks::newIdentity(const std::string& name, AEGP_GlobalRefcon refcon) {
  identities_.emplace_back();
  PluginIdentity& p = identities_.back();
  p.id = nextId_++;
  p.name = name;
  p.refcon = refcon;
  return p.id;
}

PluginIdentity* Hooks::identity(AEGP_PluginID id) {
  for (PluginIdentity& p : identities_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

AEGP_GlobalRefcon Hooks::refconOf(AEGP_PluginID id) {
  PluginIdentity* p = identity(id);
  return p ? p->refcon : nullptr;
}

A_Err Hooks::addIdleHook(AEGP_PluginID id, AEGP_IdleHook fn, AEGP_IdleRefcon refcon) {
  if (!fn || !identity(id)) return A_Err_PARAMETER;
  idle_.push_back({id, fn, refcon, A_Err_NONE});
  return A_Err_NONE;
}

A_Err Hooks::addDeathHook(AEGP_PluginID id, AEGP_DeathHook fn, AEGP_DeathRefcon refcon) {
  if (!fn || !identity(id)) return A_Err_PARAMETER;
  death_.push_back({id, fn, refcon});
  return A_Err_NONE;
}

A_Err Hooks::addCommandHook(AEGP_PluginID id, AEGP_HookPriority priority, AEGP_Command command,
                            AEGP_CommandHook fn, AEGP_CommandRefcon refcon) {
  if (!fn || !identity(id)) return A_Err_PARAMETER;
  if (priority != AEGP_HP_BeforeHost && priority != AEGP_HP_AfterHost) return A_Err_PARAMETER;
  command_.push_back({id, priority, command, fn, refcon});
  return A_Err_NONE;
}

A_Err Hooks::addUpdateMenuHook(AEGP_PluginID id, AEGP_UpdateMenuHook fn,
                               AEGP_UpdateMenuRefcon refcon) {
  if (!fn || !identity(id)) return A_Err_PARAMETER;
  updateMenu_.push_back({id, fn, refcon});
  return A_Err_NONE;
}

// The info and function block are copied, so the caller's structures need not outlive the call;
// the refcon is kept as a bare pointer.
A_Err Hooks::addIoModule(AEGP_PluginID id, void* refcon, const AEIO_ModuleInfo* info,
                         const AEIO_FunctionBlock2* block) {
  if (!info || !block || !identity(id)) return A_Err_PARAMETER;
  io_.emplace_back();
  IoModule& m = io_.back();
  m.id = id;
  m.refcon = refcon;
  m.info = *info;
  m.block = *block;
  // The signature is spelled from the high byte down: 0x41424344 reads "ABCD".
  char sig[5] = {static_cast<char>(info->sig >> 24), static_cast<char>(info->sig >> 16),
                 static_cast<char>(info->sig >> 8), static_cast<char>(info->sig), 0};
  hostLog("file-format module '%s' registered (flags 0x%08X)", printableText(sig).c_str(),
          static_cast<unsigned>(info->flags));
  return A_Err_NONE;
}

// The least answer wins, and a negative one counts as 0: with a default of 100, answers of 50 and
// 200 give 50. A least of -1 marks that no hook has answered yet.
int Hooks::runIdleHooks(A_long defaultSleepMs, A_long* minSleepMs) {
  A_long least = -1;
  // Hooks registered by a hook run from the next round on.
  size_t n = idle_.size();
  for (size_t i = 0; i < n; ++i) {
    A_long sleep = defaultSleepMs;
    A_Err err;
    {
      Host::CallbackScope scope(host_);
      // Indexed afresh at each use, because a hook that registers another can make the vector move
      // its elements.
      err = idle_[i].fn(refconOf(idle_[i].id), idle_[i].refcon, &sleep);
    }
    // Idle hooks run over and over, so an error is logged when it changes rather than in every
    // round.
    if (err != idle_[i].lastErr) {
      if (err) hostLog("idle hook of plug-in %d returned error %d", idle_[i].id, err);
      idle_[i].lastErr = err;
    }
    if (sleep < 0) sleep = 0;
    if (least < 0 || sleep < least) least = sleep;
  }
  *minSleepMs = least < 0 ? defaultSleepMs : least;
  return static_cast<int>(n);
}

bool Hooks::runCommandHooks(AEGP_Command command, AEGP_HookPriority priority,
                            bool alreadyHandled) {
  bool handled = alreadyHandled;
  // The count is taken up front: a hook added during this run waits for the next command.
  size_t n = command_.size();
  for (size_t i = 0; i < n; ++i) {
    // A copy, since the call may add a hook and move the vector's storage.
    Command c = command_[i];
    if (c.priority != priority) continue;
    if (c.command != AEGP_Command_ALL && c.command != command) continue;
    A_Boolean handledFlag = 0;
    A_Err err;
    {
      Host::CallbackScope scope(host_);
      err = c.fn(refconOf(c.id), c.refcon, command, priority, handled ? 1 : 0, &handledFlag);
    }
    if (err) hostLog("command hook of plug-in %d returned error %d for command %d", c.id, err,
                     command);
    // A hook can mark the command handled but not take that back. Later hooks still run and are
    // told of it.
    if (handledFlag) handled = true;
  }
  return handled;
}

void Hooks::runUpdateMenuHooks(AEGP_WindowType windowType) {
  size_t n = updateMenu_.size();
  for (size_t i = 0; i < n; ++i) {
    UpdateMenu u = updateMenu_[i];
    A_Err err;
    {
      Host::CallbackScope scope(host_);
      err = u.fn(refconOf(u.id), u.refcon, windowType);
    }
    if (err) hostLog("update-menu hook of plug-in %d returned error %d", u.id, err);
  }
}

void Hooks::runDeathHooks() {
  if (deathRan_) return;
  // Set before the calls, so that a death hook that leads back here does not start a second pass.
  deathRan_ = true;
  // The size is read on each turn, unlike in the other runners: a death hook added by a death hook
  // still runs in this pass.
  for (size_t i = 0; i < death_.size(); ++i) {
    Death d = death_[i];
    A_Err err;
    {
      Host::CallbackScope scope(host_);
      err = d.fn(refconOf(d.id), d.refcon);
    }
    if (err) hostLog("death hook of plug-in %d returned error %d", d.id, err);
  }
}

}  // namespace comphost
