// Rendering in a program of its own, fatura-render, started afresh (spawned, never forked from the
// caller): a threaded process such as the archive window must not fork, and a hostile stylesheet
// then costs another process's time and memory, not the window's.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "invoice/render.h"

namespace invoice {

// The helper beside the running program: PREFIX/libexec/fatura/fatura-render for a program in
// PREFIX/bin, else fatura-render in the program's own folder.
std::string DefaultRenderHelper();

// The helper the programs start: DefaultRenderHelper() unless SetRenderHelper named another (the
// tests and benchmarks run the one of their build). Set once at start, before any page is made.
void SetRenderHelper(const std::string& path);
const std::string& RenderHelper();

// Render(invoice, choice, limits), done by the helper. nullopt when *cancel turned true meanwhile
// (the helper and what it started are killed at once). Throws DocumentError as Render does, and
// when the helper cannot be started, ends without an answer or overruns its time.
std::optional<Rendering> RenderApart(const std::string& helper, std::string_view invoice,
                                     StylesheetChoice choice, const std::atomic<bool>* cancel = nullptr,
                                     const IsolationLimits& limits = {});

// The helper's side: reads the invoice from in, renders it, writes the answer to out. Returns the
// exit status.
int ServeRenderRequest(int in, int out, StylesheetChoice choice, const IsolationLimits& limits = {});

}  // namespace invoice
