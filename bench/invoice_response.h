// A GetServisInvoice response carrying an escaped UBL-like invoice of about the given size, as a
// .NET service sends it: the whole invoice is one text of entity-escaped markup.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline std::string ResponseWithInvoice(std::size_t size, const std::string& ns = "http://fatura.bench/") {
  std::string escaped = "&lt;Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"&gt;";
  const std::string line =
      "&lt;cbc:Note&gt;\u00C7\u0130\u015E \u00DC\u011E\u00D6 &amp; "
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&lt;/cbc:Note&gt;";
  while (escaped.size() < size) escaped += line;
  escaped += "&lt;/Invoice&gt;";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soap:Body><GetServisInvoiceResponse xmlns=\"" +
         ns + "\"><GetServisInvoiceResult>" + escaped +
         "</GetServisInvoiceResult></GetServisInvoiceResponse></soap:Body></soap:Envelope>";
}

}  // namespace bench
