// The texts the document layer shows: errors in English like the rest of the program's messages,
// notes for the reader of an invoice in Turkish. Formats use %s markers, filled by base::Format.
#pragma once

namespace invoice::messages {

// Reading
inline constexpr const char* kNotWellFormed = "The document is not well-formed XML (line %s): %s";
inline constexpr const char* kNotAnInvoice =
    "The document is not a UBL invoice, credit note, despatch advice or application response: its root "
    "element is '%s'";
inline constexpr const char* kMissingElement = "The invoice lacks %s";
inline constexpr const char* kNotADecimal = "%s is not a decimal amount: '%s'";

// Rendering
inline constexpr const char* kBrokenStylesheetBase64 = "The invoice's stylesheet is not valid base64";
// Render.cpp uses this for compiling, parameter quoting, transforming, saving and re-reading the
// page. The marker takes one line: the first library message that is not just a location, cut
// after 400 bytes.
inline constexpr const char* kStylesheetFailed = "The stylesheet failed: %s";
// Markers are filled in order, line number first and then the parser's reason, so a rewording must
// keep that order.
inline constexpr const char* kStylesheetNotXml = "The stylesheet is not well-formed XML (line %s): %s";
inline constexpr const char* kStylesheetTooSlow = "The stylesheet ran longer than %s seconds";
inline constexpr const char* kStylesheetOutputTooLarge = "The stylesheet's output is larger than %s bytes";
inline constexpr const char* kStylesheetOutOfMemory = "The stylesheet needed more than %s MiB of memory";
inline constexpr const char* kStylesheetCrashed = "The stylesheet stopped the renderer (signal %s)";
inline constexpr const char* kRendererUnavailable = "The renderer could not be started: %s";
inline constexpr const char* kRendererSilent = "The renderer ended without an answer (%s)";
inline constexpr const char* kRendererTooSlow = "The renderer gave no answer within %s seconds";
// Fills the marker of kStylesheetFailed when the libraries reported nothing beyond locations,
// giving "The stylesheet failed: no message".
inline constexpr const char* kUnknownError = "no message";

// Reaches the caller only through Rendering::note; the invoice's own stylesheet is run without
// parameters.
inline constexpr const char* kNoteEmbedded = "Faturanın kendi görünüm dosyası (XSLT) ile gösteriliyor.";
// Like the two notes below, also passed to the default stylesheet as its "aciklama" parameter.
inline constexpr const char* kNoteNoEmbedded =
    "Fatura bir görünüm dosyası taşımıyor; Fatura programının varsayılan görünümüyle gösteriliyor.";
// The marker takes the DocumentError's message, also kept in Rendering::problem, so English text
// appears inside the Turkish sentence.
inline constexpr const char* kNoteEmbeddedFailed =
    "Faturanın görünüm dosyası kullanılamadı (%s); Fatura programının varsayılan görünümüyle gösteriliyor.";
// Chosen without looking for an embedded stylesheet, so it says nothing about whether the invoice
// has one.
inline constexpr const char* kNoteDefaultAsked =
    "İstek üzerine Fatura programının varsayılan görünümüyle gösteriliyor.";

}  // namespace invoice::messages
