// An invoice page shown so that it cannot reach anything: JavaScript off, and every request other
// than the page itself refused (no image, script, style sheet, frame or file, local or remote).
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <map>

class QWebEngineProfile;

namespace arsiv {

// The one scheme a page comes from: fatura-page://sayfa/N, each page served once. Registered before
// the application starts.
inline constexpr const char* kPageScheme = "fatura-page";
inline constexpr const char* kPageHost = "sayfa";
void RegisterPageScheme();

// Serves the pages handed to it, each once, under the page scheme; nothing else exists.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  QUrl Add(const QByteArray& html);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::map<QString, QByteArray> pages_;
  quint64 next_ = 0;
};

// Lets through the page scheme alone.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// An off-the-record profile (no cache, no cookies) with the guard and the handler, and pages made
// from it with JavaScript and every remote or local access off.
class PageProfile : public QObject {
  Q_OBJECT
 public:
  explicit PageProfile(QObject* parent = nullptr);
  // A page of this profile with the safe settings.
  class QWebEnginePage* NewPage(QObject* parent);
  // Shows the HTML in the page (served by the handler, so any size).
  void Show(class QWebEnginePage* page, const QByteArray& html);

 private:
  QWebEngineProfile* profile_;
  PageSchemeHandler* handler_;
  RequestGuard* guard_;
};

}  // namespace arsiv
