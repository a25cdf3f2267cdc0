// Rendering in a program of its own, fatura-render, started afresh (spawned, never forked from the
// caller): a threaded process such as the archive window must not fork, and a hostile stylesheet
// then costs another process's time and memory, not the window's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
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

// One helper that renders page after page (the month's pack keeps one per lane), with the same
// sandbox and limits as RenderApart's helper of one page: each page has the whole time limit, and
// each own stylesheet still runs in a child of its own. A helper that overruns its time, is
// cancelled, ends or answers garbled is killed, and the next page starts a new one; so does the page
// after every pagesPerHelper, so that whatever a page left behind in the helper goes with it. Not
// for use from two threads at once.
class RenderServer {
 public:
  static constexpr int kPagesPerHelper = 200;
  explicit RenderServer(std::string helper, const IsolationLimits& limits = {},
                        int pagesPerHelper = kPagesPerHelper);
  ~RenderServer();
  RenderServer(const RenderServer&) = delete;
  RenderServer& operator=(const RenderServer&) = delete;

  // As RenderApart.
  std::optional<Rendering> Render(std::string_view invoice, StylesheetChoice choice,
                                  const std::atomic<bool>* cancel = nullptr);
  // How many helpers were started so far.
  int Started() const { return started_; }

 private:
  void Stop();
  std::string helper_;
  IsolationLimits limits_;
  int pagesPerHelper_;
  pid_t pid_ = -1;
  base::file::UniqueFd input_, output_;
  int served_ = 0, started_ = 0;
};

// The helper's side: reads the invoice from in, renders it, writes the answer to out. Returns the
// exit status.
int ServeRenderRequest(int in, int out, StylesheetChoice choice, const IsolationLimits& limits = {});
// The serving helper's side: answers RenderServer's requests on in until in ends.
int ServeRenderRequests(int in, int out, const IsolationLimits& limits = {});

}  // namespace invoice
