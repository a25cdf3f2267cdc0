// The archive window's layout: the toolbar, the table, the page pane, the Hatalar panel and the
// menus, built once when the window is made.
#include "arsiv/archive_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "arsiv/board_view.h"
#include "arsiv/date_field.h"
#include "arsiv/invoice_model.h"
#include "arsiv/invoice_view.h"
#include "arsiv/job_bar.h"
#include "arsiv/taxpayers_dialog.h"

namespace arsiv {

// The width the table's columns of fixed content take (number, date, amount, signature, check,
// kind, answer), from the widest text each shows, in the table's font.
int ArchiveWindow::FixedColumnsWidth() const {
  const QFontMetrics metrics(table_->font());
  int width = 0;
  for (const char* widest :
       {"GEN2026000000199", "31.12.2026", "18.935,54 TRY", "değiştirilmiş", "geçerli", "e-Fatura", "Yanıt"})
    width += metrics.horizontalAdvance(QString::fromUtf8(widest)) + 2 * metrics.height();  // padding, icon
  return width;
}

// Names need room to be read, and a page beside them needs more: a window narrower than the fixed
// columns, two names and a page puts the page under the table, so that the names keep their width.
// Each layout's sizes are the user's once moved, kept apart.
void ArchiveWindow::FitLayout() {
  const bool oneRow = width() >= tools_->sizeHint().width() + filters_->sizeHint().width() + 24;
  if (oneRow == toolBarBreak(filters_)) {
    // The toolbars laid out again hide their fields for a moment: the search keeps the focus it had.
    const bool searching = search_->hasFocus() || !shownOnce_;
    if (oneRow)
      removeToolBarBreak(filters_);
    else
      insertToolBarBreak(filters_);
    if (searching && shownOnce_)
      QTimer::singleShot(0, search_, [this] { search_->setFocus(Qt::OtherFocusReason); });
  }
  const bool beside = width() >= FixedColumnsWidth() + 2 * kNameWidth + kPageWidth;
  const Qt::Orientation wanted = beside ? Qt::Horizontal : Qt::Vertical;
  if (layoutFitted_ && splitter_->orientation() == wanted) return;
  if (layoutFitted_) splitterStates_[splitter_->orientation()] = splitter_->saveState();
  layoutFitted_ = true;
  splitter_->setOrientation(wanted);
  const QByteArray state = splitterStates_.value(wanted);
  if (!state.isEmpty() && splitter_->restoreState(state) && splitter_->orientation() == wanted) return;
  splitter_->setOrientation(wanted);
  if (beside) {
    const int table = FixedColumnsWidth() + 2 * kNameWidth + 24;
    splitter_->setSizes({table, std::max(kPageWidth, width() - table)});
  } else {
    splitter_->setSizes({height() * 55 / 100, height() * 45 / 100});
  }
}

// Typing searches at once, as in a mail client: the search box has the focus when the window is
// first active (the first of the toolbar's fields would take it otherwise).
void ArchiveWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || shownOnce_) return;
  shownOnce_ = true;
  // After the activation's own focus handling, which gives it to the first field of the tab chain.
  QTimer::singleShot(0, search_, [this] { search_->setFocus(Qt::ActiveWindowFocusReason); });
}

void ArchiveWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (splitter_) FitLayout();
}

void ArchiveWindow::BuildViews() {
  // The list, and the month board of every taxpayer beside it as a tab.
  views_ = new QTabWidget(this);
  views_->setObjectName("views");
  views_->setDocumentMode(true);
  views_->setFocusPolicy(
      Qt::NoFocus);  // the tabs by their mnemonics (Alt+B, Alt+P); the focus stays in the search
  views_->tabBar()->setFocusPolicy(Qt::NoFocus);
  views_->addTab(splitter_, tr("&Belgeler"));
  board_ = new BoardView(views_);
  views_->addTab(board_, tr("Aylık &pano"));
  setCentralWidget(views_);
  connect(views_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab != kBoardTab) return;
    RefreshBoard();
    board_->Table()->setFocus();
  });
  connect(board_, &BoardView::MonthChanged, this, &ArchiveWindow::RefreshBoard);
  connect(board_, &BoardView::TaxpayerOpened, this, [this](const QString& taxNumber) {
    ChooseTaxpayer(taxNumber);
    datesChosen_ = true;
    ShowDates(board_->First(), board_->Last());
    views_->setCurrentIndex(kListTab);
    table_->setFocus();
  });
}

void ArchiveWindow::BuildUi() {
  setWindowTitle(tr("Fatura Arşivi"));
  BuildToolBar();
  BuildTable();
  QWidget* right = BuildPagePane();
  // The table and, under it, what it lists: the count and the payable totals, or that nothing matches.
  auto* left = new QWidget(this);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(table_, 1);
  totals_ = new QLabel(left);
  totals_->setObjectName("totals");
  totals_->setTextFormat(Qt::AutoText);
  totals_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(totals_, &QLabel::linkActivated, this, [this] {
    openedNote_.clear();
    ApplySearch();  // back to the archive's list; what was opened can still be added
  });
  leftLayout->addWidget(totals_);
  // With nothing listed, what to do stands in the middle of the empty table, not in a line under it.
  emptyHint_ = new QLabel(table_->viewport());
  emptyHint_->setObjectName("emptyHint");
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  emptyHint_->setStyleSheet("QLabel { color: palette(dark); font-size: 13pt; padding: 24px; }");
  emptyHint_->hide();
  emptyHint_->setTextFormat(Qt::RichText);
  emptyHint_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(emptyHint_, &QLabel::linkActivated, this, [this](const QString& link) {
    if (link == "taxpayer") {
      if (TaxpayersDialog* dialog = OpenTaxpayers()) dialog->AskTaxpayer();
      return;
    }
    WidenToMatches();
  });
  table_->viewport()->installEventFilter(this);
  table_->installEventFilter(this);
  splitter_ = new QSplitter(this);
  splitter_->addWidget(left);
  splitter_->addWidget(right);
  splitter_->setStretchFactor(0, 1);  // a larger window gives both the table and the page room
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);
  BuildViews();

  BuildErrorsDock();
  progress_ = new QProgressBar(this);
  progress_->setMaximumWidth(220);
  progress_->setTextVisible(false);  // the words beside it say how far
  jobText_ = new QLabel(this);
  jobText_->setObjectName("jobText");
  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(jobText_);
  statusBar()->addPermanentWidget(progress_);
  jobs_ = new JobBar(jobText_, progress_, cancelAction_, this);

  BuildMenus();

  QSettings saved;
  setMinimumSize(800, 520);
  // The first size fits the screen it opens on (at a scale factor of 2 a 1920×1080 screen is
  // 960×540 of the window's pixels): at most 1280×800, and never over the screen's free area.
  const QRect free = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  // The window manager's frame (title bar and borders) comes on top of the size asked for.
  constexpr int kFrameWidth = 8, kFrameHeight = 48;
  resize(std::min(1280, free.width() - kFrameWidth), std::min(800, free.height() - kFrameHeight));
  restoreGeometry(saved.value("arsiv/geometry").toByteArray());
  restoreState(saved.value("arsiv/state").toByteArray());
  splitterStates_[Qt::Horizontal] = saved.value("arsiv/splitter-beside").toByteArray();
  splitterStates_[Qt::Vertical] = saved.value("arsiv/splitter-under").toByteArray();
  FitLayout();
  // The columns shown, their widths and the order, and the filters, as they were left.
  QHeaderView* header = table_->horizontalHeader();
  if (header->restoreState(saved.value("arsiv/header").toByteArray())) {
    header->setSectionHidden(InvoiceModel::Number, false);
    table_->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
  }
  validity_->setCurrentIndex(std::max(0, saved.value("arsiv/validity").toInt()));
  kind_->setCurrentIndex(std::max(0, saved.value("arsiv/kind").toInt()));
  minAmount_->setText(saved.value("arsiv/min").toString());
  maxAmount_->setText(saved.value("arsiv/max").toString());
  errorsDock_->setVisible(errors_->count() > 0);  // never restored open and empty
  if (const QDate from = saved.value("arsiv/from").toDate(); from.isValid()) {
    from_->setDate(from);
    datesChosen_ = true;
  }
  if (const QDate to = saved.value("arsiv/to").toDate(); to.isValid()) to_->setDate(to);
}

// The toolbar: sync and its cancel, the date range, the amounts, the filters, the search, and the
// commands on what is shown.
void ArchiveWindow::BuildTaxpayerChooser(QToolBar* tools) {
  // Whose documents: every taxpayer's, one's (found by typing a piece of its title or number), or
  // those that name none.
  taxpayer_ = new QComboBox(this);
  taxpayer_->setObjectName("taxpayer");
  taxpayer_->setEditable(true);
  taxpayer_->setInsertPolicy(QComboBox::NoInsert);
  taxpayer_->setMinimumContentsLength(26);
  taxpayer_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  taxpayer_->completer()->setFilterMode(Qt::MatchContains);
  taxpayer_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  taxpayer_->completer()->setCompletionMode(QCompleter::PopupCompletion);
  taxpayer_->setToolTip(tr("Mükellef: unvanından ya da VKN'sinden bir parça yazın"));
  taxpayer_->addItem(tr("Tüm mükellefler"));
  tools->addSeparator();
  tools->addWidget(taxpayer_);
  connect(taxpayer_, &QComboBox::currentIndexChanged, this, &ArchiveWindow::ApplySearch);
  direction_ = new QComboBox(this);
  direction_->setObjectName("direction");
  direction_->addItem(tr("Gelen ve giden"));
  direction_->addItem(tr("Gelen"), QString(archive::kIncoming));
  direction_->addItem(tr("Giden"), QString(archive::kOutgoing));
  direction_->setToolTip(tr("Gelen: mükellefin aldığı belgeler; giden: kestikleri"));
  tools->addWidget(direction_);
  connect(direction_, &QComboBox::currentIndexChanged, this, &ArchiveWindow::ApplySearch);
}

void ArchiveWindow::BuildFilters(QToolBar* tools) {
  // The check's state, as the Denetim column shows it.
  validity_ = new QComboBox(this);
  validity_->addItem(tr("Tüm faturalar"));
  validity_->addItem(tr("Geçerli"), static_cast<int>(invoice::Validity::Valid));
  validity_->addItem(tr("Uyarılı"), static_cast<int>(invoice::Validity::Warning));
  validity_->addItem(tr("Hatalı"), static_cast<int>(invoice::Validity::Invalid));
  validity_->setToolTip(tr("Denetim sonucuna göre süz"));
  tools->addWidget(validity_);
  connect(validity_, &QComboBox::currentIndexChanged, this, &ArchiveWindow::ApplySearch);
  // The kind of document, and the invoices whose answer is still due.
  kind_ = new QComboBox(this);
  for (const auto& [label, kinds] :
       {std::pair(tr("Tüm belgeler"), QString()), std::pair(tr("Faturalar"), QString("Invoice,CreditNote")),
        std::pair(tr("İrsaliyeler"), QString("DespatchAdvice,ReceiptAdvice")),
        std::pair(tr("Yanıtlar"), QString("ApplicationResponse")),
        std::pair(tr("Yanıt bekleyenler"), QString("due")),
        std::pair(tr("Mükerrer belgeler"), QString("duplicates"))})
    kinds.isEmpty() ? kind_->addItem(label) : kind_->addItem(label, kinds);
  kind_->setToolTip(
      tr("Belge türüne göre süz; yanıt bekleyenler: %1 günü dolmamış, yanıtsız ticari faturalar")
          .arg(archive::kAnswerDays));
  tools->addWidget(kind_);
  connect(kind_, &QComboBox::currentIndexChanged, this, &ArchiveWindow::ApplySearch);
}

void ArchiveWindow::BuildToolBar() {
  auto* tools = addToolBar(tr("Araçlar"));
  tools->setObjectName("tools");
  syncAction_ = tools->addAction(tr("Eşitle"), this, &ArchiveWindow::StartSync);
  syncAction_->setShortcut(Qt::Key_F5);
  cancelAction_ = tools->addAction(tr("İptal"));  // the job bar's: it stops the newest long job
  // Esc stops a long job while one runs; otherwise it clears the search.
  cancelAction_->setShortcut(Qt::Key_Escape);
  cancelAction_->setEnabled(false);
  tools->addSeparator();
  // Alt+T goes to the first date, Alt+U to the smallest amount, as the labels' mnemonics say.
  auto* dates = new QLabel(tr(" &Tarih: "), this);
  tools->addWidget(dates);
  const QDate today = QDate::currentDate();
  from_ = new DateField(today.addDays(-30), this);
  to_ = new DateField(today, this);
  dates->setBuddy(from_);
  for (QDateEdit* d : {from_, to_}) {
    // A date typed digit by digit (10.12.2026) is searched when it is whole, never at each digit.
    d->setKeyboardTracking(false);
    d->setToolTip(tr("Günü, ayı ve yılı yazın (örneğin 10.12.2026) ya da takvimden seçin"));
    tools->addWidget(d);
    connect(d, &QDateEdit::dateChanged, this, [this] {
      datesChosen_ = true;
      ApplySearch();
    });
  }
  tools->addSeparator();
  auto* amounts = new QLabel(tr(" T&utar: "), this);
  tools->addWidget(amounts);
  minAmount_ = new QLineEdit(this);
  maxAmount_ = new QLineEdit(this);
  amounts->setBuddy(minAmount_);
  minAmount_->setPlaceholderText(tr("en az"));
  maxAmount_->setPlaceholderText(tr("en çok"));
  for (QLineEdit* amount : {minAmount_, maxAmount_}) {
    amount->setMaximumWidth(90);
    amount->setClearButtonEnabled(true);
    amount->setAlignment(Qt::AlignRight);
    amount->setToolTip(tr("Ödenecek tutar, örneğin 1.500 ya da 1500,50"));
    tools->addWidget(amount);
    connect(amount, &QLineEdit::textChanged, this, &ArchiveWindow::ApplySearch);
  }
  BuildTaxpayerChooser(tools);
  // The filters, the search and the commands on what is shown: a toolbar of their own, on a row of
  // its own when the window is too narrow for both (the search box never goes into an overflow).
  tools_ = tools;
  tools = filters_ = addToolBar(tr("Süzgeçler"));
  filters_->setObjectName("filters");
  BuildFilters(tools);
  tools->addSeparator();
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(tr("Ara: fatura no, ETTN, firma, vergi no (Ctrl+F)"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumWidth(220);
  tools->addWidget(search_);
  // Typed text is searched once the keystrokes waiting behind a search are in: a fast typist's
  // keys, queued while one query ran, make one search for the text as it now stands, not one each.
  typedSearch_ = new QTimer(this);
  typedSearch_->setSingleShot(true);
  typedSearch_->setInterval(0);
  connect(typedSearch_, &QTimer::timeout, this, &ArchiveWindow::ApplySearch);
  // A key typed comes as textEdited, then textChanged; a text set by the program as textChanged alone,
  // searched at once.
  connect(search_, &QLineEdit::textEdited, this, [this] { typed_ = true; });
  connect(search_, &QLineEdit::textChanged, this, [this] {
    if (std::exchange(typed_, false))
      typedSearch_->start();
    else
      ApplySearch();
  });
  addAction_ = tools->addAction(tr("Arşive ekle"), this, &ArchiveWindow::AddOpened);
  addAction_->setToolTip(tr("Açılan belgeleri arşive ekle"));
  addAction_->setEnabled(false);
  saveAction_ = tools->addAction(tr("Kaydet"), this, &ArchiveWindow::AskSave);
  saveAction_->setShortcut(QKeySequence::Save);
  exportAction_ = tools->addAction(tr("Dışa aktar…"), this, &ArchiveWindow::AskExport);
  exportAction_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S);  // Ctrl+E is a line edit's end of line
  exportAction_->setToolTip(tr("Listedeki faturalar muhasebe için: Excel (XLSX) ya da CSV (Ctrl+Shift+S)"));
}

// The list of documents: sortable, its columns as wide as what they hold.
void ArchiveWindow::BuildTable() {
  model_ = new InvoiceModel(this);
  connect(model_, &InvoiceModel::Failed, this, qOverload<const QString&>(&ArchiveWindow::ReportError));
  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSortingEnabled(true);
  table_->sortByColumn(InvoiceModel::Date, Qt::DescendingOrder);
  table_->verticalHeader()->hide();
  table_->setWordWrap(false);
  // Number, date, amount and signature as wide as what they hold; the names share the rest, elided
  // in the middle (the full name is the tooltip), so that the amount and the signature are always
  // in view.
  table_->setTextElideMode(Qt::ElideMiddle);
  QHeaderView* header = table_->horizontalHeader();
  header->setStretchLastSection(false);
  header->setResizeContentsPrecision(200);
  for (const int column : {InvoiceModel::Number, InvoiceModel::Date, InvoiceModel::Kind, InvoiceModel::Amount,
                           InvoiceModel::Signature, InvoiceModel::Validity, InvoiceModel::Answer})
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  for (const int column : {InvoiceModel::Supplier, InvoiceModel::Customer})
    header->setSectionResizeMode(column, QHeaderView::Stretch);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ArchiveWindow::ShowSelected);
  // The columns to show, on the header's right click; the number always stays.
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
    std::unique_ptr<QMenu> menu(ColumnsMenu());
    menu->exec(header->mapToGlobal(at));
  });
}

QMenu* ArchiveWindow::ColumnsMenu() {
  auto* menu = new QMenu(tr("Sütunlar"), this);
  QHeaderView* header = table_->horizontalHeader();
  for (int column = 0; column < InvoiceModel::ColumnCount; ++column) {
    QAction* shown = menu->addAction(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    shown->setCheckable(true);
    shown->setChecked(!header->isSectionHidden(column));
    shown->setEnabled(column != InvoiceModel::Number);
    connect(shown, &QAction::toggled, header,
            [header, column](bool on) { header->setSectionHidden(column, !on); });
  }
  return menu;
}

// The page of the selected document, the line above it, and the check's findings under it.
QWidget* ArchiveWindow::BuildPagePane() {
  auto* right = new QWidget(this);
  auto* layout = new QVBoxLayout(right);
  layout->setContentsMargins(0, 0, 0, 0);
  note_ = new QLabel(tr("Bir fatura seçin."), right);
  note_->setWordWrap(true);
  // How the document is shown: as its sender meant it, as the program lays it out, or as XML.
  pageView_ = new QComboBox(right);
  pageView_->setObjectName("pageView");
  pageView_->addItems({tr("Kendi görünümü"), tr("Programın görünümü"), tr("XML")});
  pageView_->setToolTip(
      tr("Belgenin kendi görünümü (gönderenin stil sayfası), programın görünümü ya da XML'i"));
  connect(pageView_, &QComboBox::currentIndexChanged, this, &ArchiveWindow::ShowSelected);
  xml_ = new QPlainTextEdit(right);
  xml_->setObjectName("xml");
  xml_->setReadOnly(true);
  xml_->setLineWrapMode(QPlainTextEdit::NoWrap);
  xml_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  xml_->hide();
  view_ = new QWebEngineView(right);
  view_->setPage(pages_->NewPage(view_));
  view_->setAcceptDrops(false);  // a file dropped on the page is opened by the window, never loaded
  setAcceptDrops(true);
  connect(view_->page(), &QWebEnginePage::loadFinished, this, &ArchiveWindow::PageShown);
  // A save says where it went.
  connect(this, &ArchiveWindow::Saved, this, [this](const QStringList& written, const QString& error) {
    if (written.size() == 1)
      statusBar()->showMessage(tr("Kaydedildi: %1").arg(QDir::toNativeSeparators(written.front())), 10000);
    else if (!written.isEmpty())
      statusBar()->showMessage(tr("%1 fatura kaydedildi: %2")
                                   .arg(written.size())
                                   .arg(QDir::toNativeSeparators(QFileInfo(written.front()).absolutePath())),
                               10000);
    else if (!error.isEmpty())
      statusBar()->showMessage(tr("Kaydedilemedi"), 10000);
  });
  // What the check found, each naming the element it is about by its path and line.
  findings_ = new QTreeWidget(right);
  findings_->setObjectName("findings");
  findings_->setHeaderLabels({tr("Önem"), tr("Kural"), tr("Bulgu"), tr("Öğe")});
  findings_->setRootIsDecorated(false);
  findings_->setWordWrap(true);
  findings_->hide();
  // The documents linked to the one shown (its delivery notes, its returns, its answers): a click
  // shows one.
  links_ = new QLabel(right);
  links_->setObjectName("links");
  links_->setWordWrap(true);
  links_->setTextFormat(Qt::RichText);
  links_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  links_->hide();
  connect(links_, &QLabel::linkActivated, this, [this](const QString& link) {
    bool ok = false;
    const auto at = link.toULongLong(&ok);
    if (!ok || at >= linked_.size()) return;
    // Selected in the table when it is listed there; shown beside it otherwise.
    const archive::Row linked = linked_[at];
    for (int row = 0; row < model_->rowCount(); ++row)
      if (const archive::Row* r = model_->RowAt(row);
          r && r->account == linked.account && r->number == linked.number)
        return table_->selectRow(row);
    table_->clearSelection();
    ShowRow(linked);
  });
  auto* top = new QHBoxLayout();
  top->addWidget(note_, 1);
  top->addWidget(pageView_, 0, Qt::AlignTop);
  layout->addLayout(top);
  layout->addWidget(links_);
  layout->addWidget(view_, 1);
  layout->addWidget(xml_, 1);
  layout->addWidget(findings_);
  // In the XML, a finding's line is a double click away.
  connect(findings_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const int line = item->data(0, Qt::UserRole).toInt();
    if (line <= 0) return;
    if (pageView_->currentIndex() != kXmlView) pageView_->setCurrentIndex(kXmlView);
    GoToXmlLine(line);
  });
  return right;
}

// The Hatalar panel: shown when a line arrives.
void ArchiveWindow::BuildErrorsDock() {
  errors_ = new QListWidget(this);
  auto* dock = new QDockWidget(tr("Hatalar"), this);
  dock->setObjectName("errors");
  dock->setWidget(errors_);
  addDockWidget(Qt::BottomDockWidgetArea, dock);
  errorsDock_ = dock;
  dock->hide();
  // Shown when a line arrives, a few lines high: the table and the page keep their room.
  connect(errors_->model(), &QAbstractItemModel::rowsInserted, dock, [this, dock] {
    if (dock->isVisible()) return;
    dock->show();
    resizeDocks({dock}, {errors_->fontMetrics().height() * 6}, Qt::Vertical);
  });
  // The technical text of a line, one double-click away.
  connect(errors_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const QString details = item->data(Qt::UserRole).toString();
    if (details.isEmpty()) return;
    QMessageBox box(QMessageBox::Information, tr("Hata ayrıntıları"), item->text(), QMessageBox::Close, this);
    box.setDetailedText(details);
    box.exec();
  });
}

void ArchiveWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&Dosya"));
  openAction_ = file->addAction(tr("&Aç…"), this, [this] {
    QSettings saved;
    const QStringList paths =
        QFileDialog::getOpenFileNames(this, tr("Belge aç"), saved.value("arsiv/open-folder").toString(),
                                      tr("e-Belgeler (*.xml *.zip *.XML *.ZIP);;Tüm dosyalar (*)"));
    if (paths.isEmpty()) return;
    saved.setValue("arsiv/open-folder", QFileInfo(paths.front()).absolutePath());
    OpenFiles(paths);
  });
  openAction_->setShortcut(QKeySequence::Open);
  file->addAction(tr("K&lasör aç…"), this, [this] {
    QSettings saved;
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Klasör aç"), saved.value("arsiv/open-folder").toString());
    if (folder.isEmpty()) return;
    saved.setValue("arsiv/open-folder", folder);
    OpenFiles({folder});
  });
  file->addAction(addAction_);
  file->addSeparator();
  file->addAction(syncAction_);
  file->addAction(saveAction_);
  file->addAction(exportAction_);
  QAction* print = file->addAction(tr("&Yazdır…"), this, [this] {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Seçili faturaları yazdır"));
    if (dialog.exec() == QDialog::Accepted) PrintSelected(printer);
  });
  print->setShortcut(QKeySequence::Print);
  file->addAction(tr("Baskı ö&nizleme…"), this, &ArchiveWindow::PreviewShown);
  file->addSeparator();
  file->addAction(tr("&Mükellefler ve hesaplar…"), this, [this] { OpenTaxpayers(); });
  file->addAction(tr("&Denetim kaydı…"), this, [this] { OpenAudit(); });
  file->addAction(tr("De&fterle mutabakat…"), this, [this] { OpenReconcile(); });
  syncAllAction_ = file->addAction(tr("&Tüm hesapları eşitle"), this, &ArchiveWindow::SyncAllAccounts);
  syncAllAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
  syncAllAction_->setToolTip(tr("Arşivdeki her hesabı, tarih aralığı için eşitler"));
  collectAction_ =
      file->addAction(tr("&Posta kutularını ve klasörleri oku"), this, [this] { CollectChannels(); });
  collectAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5));
  collectAction_->setToolTip(tr("Mükelleflerin posta kutularındaki ve klasörlerindeki yeni belgeleri alır"));
  settingsAction_ = file->addAction(tr("A&yarlar…"), this, &ArchiveWindow::OpenSettings);
  settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  file->addSeparator();
  QAction* quit = file->addAction(tr("Çı&kış"), this, &QWidget::close);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* edit = menuBar()->addMenu(tr("Dü&zen"));
  QAction* find = edit->addAction(tr("&Ara"), this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
  find->setShortcut(QKeySequence::Find);
  copyAction_ = edit->addAction(tr("&Kopyala"), this, &ArchiveWindow::CopySelected);
  copyAction_->setShortcut(QKeySequence::Copy);
  copyAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  table_->addAction(copyAction_);

  QMenu* view = menuBar()->addMenu(tr("&Görünüm"));
  xmlAction_ = view->addAction(tr("&XML'i göster"), this, &ArchiveWindow::ShowXml);
  QAction* errors = view->addAction(tr("&Hatalar"));
  errors->setCheckable(true);
  connect(errors, &QAction::toggled, errorsDock_, &QWidget::setVisible);
  connect(errorsDock_, &QDockWidget::visibilityChanged, errors, &QAction::setChecked);

  QMenu* help = menuBar()->addMenu(tr("&Yardım"));
  help->addAction(tr("&Hakkında"), this, [this] {
    QMessageBox::about(
        this, tr("Fatura Arşivi hakkında"),
        tr("<b>Fatura Arşivi</b> %1<br>Alınan e-faturaların arşivi: eşitleme, arama, imza denetimi "
           "ve kaydetme.")
            .arg(QApplication::applicationVersion()));
  });

  dossierAction_ = new QAction(tr("Tedarikçi dosyası…"), this);
  dossierAction_->setToolTip(tr("Seçili faturanın satıcısının dönemdeki bütün belgeleri, tek ZIP'te"));
  connect(dossierAction_, &QAction::triggered, this, &ArchiveWindow::AskDossier);
  // The rows' own menu.
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (!table_->indexAt(at).isValid()) return;
    QMenu menu(this);
    menu.addAction(saveAction_);
    menu.addAction(xmlAction_);
    menu.addAction(copyAction_);
    const archive::Row* row = model_->RowAt(table_->indexAt(at).row());
    dossierAction_->setEnabled(row && row->direction == archive::kIncoming);
    menu.addSeparator();
    menu.addAction(dossierAction_);
    menu.exec(table_->viewport()->mapToGlobal(at));
  });
  search_->installEventFilter(this);  // Esc clears the search, as in a mail client
}

}  // namespace arsiv
