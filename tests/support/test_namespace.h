// The service namespace every test process registers the contract with.
#pragma once

namespace testsupport {

inline constexpr const char* kTestNamespace = "http://fatura.test/";

// Registers the date-time type and the contract with kTestNamespace, once per process.
void RegisterContractForTests();

}  // namespace testsupport
