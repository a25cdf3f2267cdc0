// Date-time texts and timestamps: the shared local date-time parser in both forms, TXSDateTime's
// shape check, and a timestamp (the input's first eight bytes as a double) decoded and written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "service/local_timestamp.h"
#include "service/xs_datetime.h"
#include "soap/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto form : {service::DateTimeText::Local, service::DateTimeText::XmlSchema})
    if (const auto fields = service::ParseLocalDateTime(text, form))
      (void)service::DecodeLocalTimestamp(service::EncodeLocalTimestamp(*fields));
  service::TXSDateTime value;
  try {
    value.SetText(text);
  } catch (const base::Error&) {
  }
  if (size >= sizeof(double)) {
    double timestamp = 0;
    std::memcpy(&timestamp, data, sizeof timestamp);
    (void)service::TXSDateTime::FromLocalTimestamp(timestamp, false);
  }
  return 0;
}
