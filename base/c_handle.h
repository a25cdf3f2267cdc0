// A C library's object owned by a unique_ptr that frees it with the library's own function:
//   base::CHandle<xmlDoc, xmlFreeDoc> doc(xmlReadMemory(...));
#pragma once

#include <memory>

namespace base {

template <auto FreeFunction>
struct CFree {
  template <typename T>
  void operator()(T* p) const {
    if (p) FreeFunction(p);
  }
};

template <typename T, auto FreeFunction>
using CHandle = std::unique_ptr<T, CFree<FreeFunction>>;

}  // namespace base
