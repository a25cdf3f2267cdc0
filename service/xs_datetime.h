// TXSDateTime: an XML Schema dateTime value whose whole state is its lexical text, made from a local
// timestamp. The text carries local wall-clock time; see FromLocalTimestamp for the zone designator.
#pragma once

#include <memory>
#include <string>

#include "service/local_timestamp.h"
#include "soap/intf_info.h"

namespace service {

class TXSDateTime : public soap::TRemotableXS {
 public:
  static constexpr const char* kClassName = "TXSDateTime";

  // With useLocalOffset false the text ends in "Z" although its digits are local time (that is what
  // the service expects); with it true the local zone's offset in force now is written instead.
  static std::unique_ptr<TXSDateTime> FromLocalTimestamp(LocalTimestamp timestamp, bool useLocalOffset);

  // Checks the text's shape and stores it unchanged; throws base::Error
  // ("Invalid date string: %s" or "Invalid time string: %s") when the shape is wrong.
  void SetText(const std::string& text);
  const std::string& LexicalText() const { return text_; }

  std::string NativeToXS() const override { return text_; }

 private:
  std::string text_;
};

// Records TXSDateTime for the XML Schema types "dateTime" and "timeInstant".
void RegisterXSDateTime();

}  // namespace service
