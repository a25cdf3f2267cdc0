#include "tests/support/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "soap/errors.h"

namespace testsupport {

std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(FATURA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data: " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const soap::Exception& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace testsupport
