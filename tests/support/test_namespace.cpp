/*
 * Initializes the service module with a fixed test host and the shared test namespace.
 */
#include "tests/support/test_namespace.h"

#include "service/ruvezaz1.h"

namespace testsupport {

void RegisterContractForTests() {
  service::Settings settings;
  settings.host = "http://fatura.test";
  settings.ns = kTestNamespace;
  service::InitializeModule(settings);
}

}  // namespace testsupport
