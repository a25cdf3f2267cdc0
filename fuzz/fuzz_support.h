// What several fuzz targets share: the contract registered as the programs register it.
#pragma once

#include "service/ruvezaz1.h"
#include "soap/inv_registry.h"

namespace fuzz {

inline soap::InterfaceEntry ContractEntry() {
  service::Settings settings;
  settings.host = "http://fuzz.example";
  service::InitializeModule(settings);
  return *soap::InvRegistry().GetInterface(service::Service1Soap::IID);
}

}  // namespace fuzz
