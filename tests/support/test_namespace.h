// The service namespace every test process registers the contract with.
#pragma once

namespace testsupport {

inline constexpr const char* kTestNamespace = "http://fatura.test/";

// Starts the module as the programs do, with kTestNamespace and the host http://fatura.test.
void RegisterContractForTests();

}  // namespace testsupport
