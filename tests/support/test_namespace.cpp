#include "tests/support/test_namespace.h"

#include "service/ruvezaz1.h"

namespace testsupport {

void RegisterContractForTests() {
  service::RegisterXSDateTime();
  service::RegisterService1Soap(kTestNamespace);
}

}  // namespace testsupport
