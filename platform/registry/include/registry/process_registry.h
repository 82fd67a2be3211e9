// Which registry store this process's registry calls use.
#pragma once

#include <memory>
#include <string>

#include "registry/registry_store.h"

namespace camdev {

// Names a private store file for one process (tests, tools); overridden by SetRegistryStorePath.
inline constexpr const char* kRegistryPathVariable = "CAMDEV_REGISTRY";

// $XDG_STATE_HOME/camdriver/registry.db, else ~/.local/state/camdriver/registry.db; empty when
// neither a state directory nor a home directory is known.
std::string DefaultRegistryStorePath();

// Makes the process use the store at path from now on; an empty path returns to
// $CAMDEV_REGISTRY or the default. Calls already running finish on the store they started on.
void SetRegistryStorePath(std::string path);

// The store in use: the path set above, else $CAMDEV_REGISTRY, else the default (whose
// directory is created when missing).
std::shared_ptr<RegistryStore> ProcessRegistryStore();

}  // namespace camdev
