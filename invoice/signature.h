// The invoice's enveloped XAdES signature, checked with xmlsec: every reference digest and the
// signature value, the certificate that holds the key which verified it, that certificate at the
// signed signing time and, when the user names certificate authorities, its chain.
#pragma once

#include <optional>
#include <string>

#include "base/xml.h"
#include "invoice/codes.h"

namespace invoice {

enum class SignatureState { Intact, Altered, Unsigned, Unreadable };
enum class Trust { NotChecked, Trusted, NotTrusted };

struct SignatureCheck {
  SignatureState state = SignatureState::Unsigned;
  std::string detail;                       // Altered: what no longer matches; Unreadable: why
  std::string detailInTurkish;              // the same for a person, where the cause is known
  ChangedPart changed = ChangedPart::None;  // Altered (or intact but not whole): which part
  std::string signerSubject;
  std::string signerSerial;  // hexadecimal, as certificate viewers show it
  std::string signingTime;   // xades:SigningTime of the signed properties; empty when none is signed
  std::optional<bool> validAtSigningTime;
  Trust trust = Trust::NotChecked;
  std::string trustDetail;  // why the chain is not trusted
};

// The document must be parsed with its whitespace kept (ParseInvoice does). caFile names a PEM file of
// trusted roots; empty leaves trust unchecked. Never throws for what the document holds. The work is
// bounded by the document's size: a signature of more than a few references or transforms, or one
// that asks for XPath or XSLT, is unreadable before anything is computed.
SignatureCheck CheckSignature(const base::xml::Document& invoice, const std::string& caFile = "");

// What a receiver may rely on, the same in the CLI's exit status, the archive and the window:
// Intact only when the signature is intact, its certificate was valid at the signing time and, when
// roots were given, its chain ends at one of them (at the signing time); Untrusted when intact but
// not all of that.
Verdict VerdictOf(const SignatureCheck& check);
// Why an intact signature is not relied on; empty otherwise.
std::string UntrustedReason(const SignatureCheck& check);
// "intact", "altered", "unsigned", "unreadable".
const char* StateName(SignatureState state);
// "trusted", "not trusted", "not checked against a trusted root".
const char* TrustName(Trust trust);

}  // namespace invoice
