// The invoice's enveloped XAdES signature, checked with xmlsec: every reference digest and the
// signature value against the certificate the signature carries, then the signer's certificate at
// the signing time and, when the user names certificate authorities, its chain.
#pragma once

#include <optional>
#include <string>

#include "soap/xml.h"

namespace invoice {

enum class SignatureState { Intact, Altered, Unsigned, Unreadable };
enum class Trust { NotChecked, Trusted, NotTrusted };

struct SignatureCheck {
  SignatureState state = SignatureState::Unsigned;
  std::string detail;  // Altered: what no longer matches; Unreadable: why
  std::string signerSubject;
  std::string signerSerial;  // hexadecimal, as certificate viewers show it
  std::string signingTime;   // xades:SigningTime as written; empty when absent
  std::optional<bool> validAtSigningTime;
  Trust trust = Trust::NotChecked;
  std::string trustDetail;  // why the chain is not trusted
};

// The document must be parsed with its whitespace kept (ParseInvoice does). caFile names a PEM file of
// trusted roots; empty leaves trust unchecked. Never throws for what the document holds.
SignatureCheck CheckSignature(const soap::xml::Document& invoice, const std::string& caFile = "");

// "intact", "altered", "unsigned", "unreadable".
const char* StateName(SignatureState state);
// "trusted", "not trusted", "not checked against a trusted root".
const char* TrustName(Trust trust);

}  // namespace invoice
