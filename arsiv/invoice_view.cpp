/*
 * Feeds invoice HTML to Qt WebEngine from memory, under a private scheme, and blocks the other
 * requests. Show gives the HTML to the handler, which files it under a fresh number, and loads the
 * resulting URL. The request passes the guard first, then the handler replies with the bytes and
 * forgets them. The scheme has to be registered before the application object exists, ahead of any
 * PageProfile.
 */
#include "arsiv/invoice_view.h"

#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace arsiv {

void RegisterPageScheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  // One host for every page: one site, so that going from page to page keeps the renderer process
  // instead of starting another for each.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Local: it may not be reached from a web page; no other flag: no CORS, no service workers.
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Numbers start at 1 and are not reused, so an old URL cannot bring up a later page. The HTML
// stays in memory until its URL is requested.
QUrl PageSchemeHandler::Add(const QByteArray& html) {
  const QString id = QString::number(++next_);
  pages_[id] = html;
  return QUrl(QString(kPageScheme) + "://" + kPageHost + "/" + id);
}

// Path "/7" looks up the key "7". A second request for the same page, such as a reload, finds
// nothing and fails with UrlNotFound.
void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const auto it = pages_.find(job->requestUrl().path().mid(1));
  if (it == pages_.end()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Qt reads the buffer after this function returns, so the job owns it and both go together.
  auto* buffer = new QBuffer(job);
  buffer->setData(it->second);
  pages_.erase(it);
  buffer->open(QIODevice::ReadOnly);
  job->reply("text/html;charset=utf-8", buffer);
}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  // The path after its slash must be a whole number: "/12" passes, "/12/a.css" and "/" do not.
  // Even a good page URL is blocked when asked for as an image or frame.
  const QUrl url = info.requestUrl();
  bool number = false;
  url.path().mid(1).toULongLong(&number);
  if (url.scheme() == kPageScheme && url.host() == kPageHost && url.path().startsWith('/') && number &&
      info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
    return;
  info.block(true);
}

PageProfile::PageProfile(QObject* parent)
    : QObject(parent),
      profile_(new QWebEngineProfile(this)),  // no storage name: off the record
      handler_(new PageSchemeHandler(this)),
      guard_(new RequestGuard(this)) {
  // Neither call takes ownership; the handler and guard live as children of this object.
  profile_->installUrlSchemeHandler(kPageScheme, handler_);
  profile_->setUrlRequestInterceptor(guard_);
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
}

// The page uses this object's profile, so it must be destroyed before this object is.
QWebEnginePage* PageProfile::NewPage(QObject* parent) {
  auto* page = new QWebEnginePage(profile_, parent);
  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  return page;
}

void PageProfile::Show(QWebEnginePage* page, const QByteArray& html) { page->load(handler_->Add(html)); }

}  // namespace arsiv
