/*
 * Checks that interfaces and types can be registered and looked up again, and that error messages
 * are put together correctly. Each registry test builds its own registry, so no registration
 * carries over.
 */
#include <gtest/gtest.h>

#include "soap/errors.h"
#include "soap/inv_registry.h"
#include "soap/messages.h"
#include "soap/type_registry.h"

namespace {

TEST(InvRegistry, ReturnNamesSplitAtEverySeparator) {
  soap::TInvokableClassRegistry registry;
  soap::InterfaceInfo info;
  info.guid = {"{00000000-0000-0000-0000-000000000001}"};
  EXPECT_TRUE(registry.RegisterInterface(info, "urn:a", "utf-8"));
  // A second registration of the same GUID is refused and leaves the first namespace in place.
  EXPECT_FALSE(registry.RegisterInterface(info, "urn:b", "utf-8"));
  EXPECT_EQ(registry.GetNamespaceByGUID(info.guid), "urn:a");
  EXPECT_EQ(registry.GetReturnParamNames(info.guid), (std::vector<std::string>{"Result", "Return"}));
  // An unregistered GUID gets the same default names, not an empty list.
  EXPECT_EQ(registry.GetReturnParamNames({"{unknown}"}), (std::vector<std::string>{"Result", "Return"}));
}

TEST(TypeRegistry, FirstXmlNameOfATypeIsTheOneWritten) {
  soap::TRemotableTypeRegistry registry;
  EXPECT_TRUE(registry.RegisterXSClass("TThing", "urn:t", "thing"));
  EXPECT_TRUE(registry.RegisterXSClass("TThing", "urn:t", "oldThing"));
  // A type may have several XML names, but a name already held by one type cannot go to another.
  EXPECT_FALSE(registry.RegisterXSClass("TOther", "urn:t", "thing"));
  EXPECT_EQ(registry.TypeInfoToXSD("TThing")->name, "thing");
  EXPECT_EQ(registry.XSDToTypeName("urn:t", "oldThing"), "TThing");
  EXPECT_EQ(registry.XSDToTypeName("urn:t", "thing"), "TThing");
  EXPECT_FALSE(registry.TypeInfoToXSD("TUnknown").has_value());
}

TEST(Errors, FormatFillsMarkersInOrder) {
  EXPECT_EQ(base::Format("%s (%d) - '%s'", {"Not Found", "404", "http://h/p"}),
            "Not Found (404) - 'http://h/p'");
  EXPECT_EQ(soap::EDOMParseError("bad", 3, "<html>").Message(), "bad\r\nLine: 3\r\n<html>");
}

}  // namespace
