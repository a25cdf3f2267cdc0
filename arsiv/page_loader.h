// The selected invoice's page and signature, made off the GUI thread (on a BackgroundJob): the
// signature is checked there and the page is made by the renderer program. Only the latest request
// counts: a newer one stops the one under way, and an answer that comes late is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "arsiv/background_job.h"
#include "invoice/check.h"
#include "invoice/render.h"
#include "invoice/render_apart.h"
#include "invoice/signature.h"

namespace arsiv {

struct LoadedPage {
  quint64 request = 0;
  invoice::Rendering page;
  invoice::SignatureCheck signature;
  // What the karekod drawn on the page says against the document (the archive keeps the rest of the
  // check, which needs no page).
  std::vector<invoice::Finding> karekodFindings;
  QString error;  // why there is no page; empty when there is one
};

class PageLoader : public QObject {
  Q_OBJECT

 public:
  PageLoader(std::string helper, std::string signerCaFile, QObject* parent = nullptr);

  // Asks for the page of this invoice; returns the request's number, which Ready carries.
  // Asks for the page of this invoice, with its own stylesheet or the program's; returns the
  // request's number, which Ready carries.
  quint64 Request(std::string document, invoice::StylesheetChoice choice = invoice::StylesheetChoice::Own);
  // Forgets what was asked: nothing comes of it.
  void Drop() { job_.Drop(); }

 signals:
  void Ready(const arsiv::LoadedPage& page);

 private:
  const std::string helper_, signerCaFile_;
  quint64 latest_ = 0;  // GUI thread only
  BackgroundJob job_;
};

}  // namespace arsiv
