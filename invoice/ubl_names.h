// The namespaces of UBL 2.1 and of the signature inside a UBL-TR document.
#pragma once

namespace invoice::ubl {

// Gives the namespace strings by which elements are told apart whatever prefix a document uses.
// ReadInvoice compares the root's namespace with the document ones, while Cac and Cbc build path
// steps from kCac and kCbc.
inline constexpr const char* kInvoiceNs = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
inline constexpr const char* kCreditNoteNs = "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2";
inline constexpr const char* kDespatchAdviceNs =
    "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2";
inline constexpr const char* kApplicationResponseNs =
    "urn:oasis:names:specification:ubl:schema:xsd:ApplicationResponse-2";
inline constexpr const char* kReceiptAdviceNs =
    "urn:oasis:names:specification:ubl:schema:xsd:ReceiptAdvice-2";
// Compared as a whole string, version ending included, so one changed character would leave the
// matching elements unfound.
inline constexpr const char* kCac =
    "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
inline constexpr const char* kCbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
inline constexpr const char* kExt =
    "urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2";
inline constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kXades = "http://uri.etsi.org/01903/v1.3.2#";

}  // namespace invoice::ubl
