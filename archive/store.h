// The archive of every document a receiver gets (invoices, credit notes, delivery notes, answers):
// one record per document, keyed by its ETTN, holding it exactly as received and the fields people
// search by, earlier versions kept beside it. Where each came from is kept with it: an account's
// sync (under the service's number, by which sync asks again) or an imported file. Two engines behind
// one interface: SQLite (a file, the default) and PostgreSQL (a server, for a firm).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "invoice/codes.h"

namespace archive {

struct PackedDocument;

// Amounts are indexed as integers of this many decimals (Record::payableScaled).
inline constexpr int kAmountScale = 4;

// What the archive keeps of one document (record.h makes it from the bytes).
struct Record {
  // The document's key: its ETTN in lower case; one without an ETTN is keyed by its supplier's tax
  // number and its printed number (else by where it came from). The archive keeps a record of it for
  // each taxpayer it belongs to, keyed by taxpayer, direction and this key (RecordKey).
  std::string docKey;
  // Whose it is, decided by the archive when it is stored (Put): the taxpayer's VKN or TCKN and
  // "in" (the taxpayer is its customer or buyer) or "out" (its supplier); both empty: no taxpayer
  // of the archive's is named in it (unassigned).
  std::string taxpayer, direction;
  // The buyer's tax number when the document names a buyer beside its customer: assigned by it too.
  std::string buyerTaxNumber;
  std::string account;    // the account whose sync fetched it; empty for an imported file
  std::string number;     // as the service names it (what a client asks for); an imported one's key
  std::string source;     // the account, or the imported file's name (inside a ZIP: zip/entry)
  std::string arrivedAt;  // UTC, YYYY-MM-DDTHH:MM:SSZ: first fetched, or the file's time
  std::string invoiceId;  // cbc:ID, the number printed on the invoice
  std::string document;   // exactly as received
  std::string sha256;     // hex, of document
  std::string uuid;
  std::string issueDate;  // YYYY-MM-DD
  std::string supplierName, supplierTaxNumber;
  std::string customerName, customerTaxNumber;
  std::string payable;                        // exact decimal as written
  std::optional<std::int64_t> payableScaled;  // payable times 10^4, for range searches
  std::string currency;
  invoice::Verdict signature = invoice::Verdict::Unsigned;
  std::string searchText;  // folded: number, ETTN, names, tax numbers, notes
  std::string fetchedAt;   // UTC, YYYY-MM-DDTHH:MM:SSZ
  // The document's check: valid (no findings), warning or invalid (an error among them), and the
  // findings as a JSON array of {rule, severity, line, location, message}.
  invoice::Validity validity = invoice::Validity::Unchecked;
  std::string findings;
  // What an export needs beyond the searched fields, as JSON (record.h's FiguresJson).
  std::string figures;
  std::optional<std::int64_t> vatScaled;  // the VAT (KDV, 0015) in the document's currency times 10^4
  // Read from the document: its kind (Invoice, CreditNote, DespatchAdvice, ApplicationResponse) and
  // profile; an answer's referred document (lower case) and its code (KABUL, RED, IADE).
  std::string kind, profile, answers, answer;
  // The other documents it names (lower case): the delivery notes an invoice follows, the invoices a
  // return returns (by number or ETTN, as written).
  std::vector<std::string> refers;
  // The document packed for keeping (packing.h), when the intake's workers packed it beside reading
  // it; the archive packs it itself otherwise. Its parts point into document's bytes.
  std::shared_ptr<const PackedDocument> packed;
};

// A TICARIFATURA invoice may be accepted or rejected within this many days of its arrival.
inline constexpr int kAnswerDays = 8;

// Kept: other bytes under a known ETTN whose signature cannot be relied on (altered, unsigned,
// unreadable, untrusted) while the archived one's can: kept in the history, the intact one stays.
enum class PutResult { Added, Unchanged, Changed, Kept };

inline constexpr const char* kIncoming = "in";
inline constexpr const char* kOutgoing = "out";

// The key a taxpayer's record of a document is kept by; an unassigned document's is its own key.
std::string RecordKey(const std::string& taxpayer, const std::string& direction, const std::string& docKey);

struct Query {
  std::optional<std::string> account;    // nullopt: every account; imported documents go with each
  std::optional<std::string> taxpayer;   // nullopt: every taxpayer's; "": the unassigned documents
  std::optional<std::string> direction;  // kIncoming or kOutgoing; nullopt: both
  // Only documents with a duplicate: another record of the taxpayer with the same supplier and printed
  // number but another key, or earlier versions of other bytes under its key.
  bool duplicates = false;
  std::string text;                             // words, each matched as a word's start, all required
  std::optional<std::string> fromDate, toDate;  // YYYY-MM-DD, inclusive
  std::optional<base::Decimal> minAmount, maxAmount;
  std::vector<invoice::Validity> validity;  // the validities wanted; empty: any
  std::vector<std::string> kinds;           // the kinds wanted (Record::kind); empty: any
  // Only TICARIFATURA invoices whose answer clock (AnswerClockStart) started less than kAnswerDays
  // before this moment (UTC, YYYY-MM-DDTHH:MM:SSZ) and that have no answer archived.
  std::optional<std::string> answerDueAt;
  std::size_t limit = 0;  // 0: no limit
  // Search: only the rows after this one in the query's order (its Row::orderKey, number and id): how a list
  // fetches page by page, each page read from the order's index however far down it is.
  struct After {
    std::string orderKey, number;
    std::int64_t id = 0;
  };
  std::optional<After> after;
  // The order, by issue date (then number) unless another column is asked for.
  enum class Order {
    IssueDate,
    Number,
    Supplier,
    Customer,
    Amount,
    Signature,
    Validity,
    Kind,
    Arrival
  } order = Order::IssueDate;
  bool descending = true;
};

struct Row {
  std::string taxpayer, direction;
  std::string account, number, issueDate, supplierName, customerName, payable, currency, uuid;
  invoice::Verdict signature = invoice::Verdict::Unsigned;
  std::string invoiceId;                                      // the number printed on the invoice
  invoice::Validity validity = invoice::Validity::Unchecked;  // as Record's
  std::string figures;                                        // as Record's, only from RowsOf with figures
  std::string kind, profile, source, arrivedAt;
  std::string answer;  // for an invoice, the code of an archived answer to it; empty: none
  // From Search: the row's place in the query's order, for Query::after.
  std::int64_t id = 0;
  std::string orderKey;
};

// How many invoices a query finds, and their payable total in each currency (exact, as written).
struct Summary {
  std::int64_t count = 0;
  std::vector<std::pair<std::string, base::Decimal>> payableByCurrency;
  std::vector<std::pair<std::string, base::Decimal>> vatByCurrency;  // of those whose VAT is known
};

// What the service's list says of an invoice, as the archive has it.
struct Listed {
  std::string issueDate, payable, currency;
};

struct Info {
  std::string engine;    // "SQLite 3.40.1", "PostgreSQL 15.18"
  std::string location;  // without a password
  int schemaVersion = 0;
  std::int64_t invoices = 0, earlierVersions = 0, accounts = 0;
  std::int64_t valid = 0, withWarnings = 0, invalid = 0, unchecked = 0;
  std::vector<std::pair<std::string, std::int64_t>> byKind;  // documents of each kind, by kind's name
  std::int64_t imported = 0;                                 // documents that came from a file
  std::int64_t taxpayers = 0, unassigned = 0, duplicates = 0;
  // The documents and their earlier versions: their bytes as received, and what keeping them takes.
  std::int64_t receivedBytes = 0, storedBytes = 0;
};

// A taxpayer whose documents the archive keeps: a VKN (10 digits) or TCKN (11).
struct Taxpayer {
  std::string taxNumber, title, shortName;
  std::string addedAt;         // UTC, YYYY-MM-DDTHH:MM:SSZ
  std::int64_t documents = 0;  // its records, both directions (from Taxpayers)
};

// A service account of a taxpayer: what the settings name for one account. Its password is never
// kept here: the keyring keeps it under the account's name, or passwordFile names a file that holds
// it (an unattended machine).
struct Account {
  std::string name, taxpayer;
  std::string host, ns, serviceUrl, wsdl, user, passwordFile;
};

// A way documents come in besides a service, for one taxpayer: a mailbox (IMAP over TLS) or a folder.
struct Channel {
  std::string name, kind, taxpayer;  // kind: kMailbox or kFolder
  // A mailbox: imaps://HOST[:PORT]/FOLDER, its user, the password's file ("" the keyring), the CA
  // certificates its server is checked against ("" the system's), and the folder taken messages go to
  // ("" they stay, flagged).
  std::string url, user, passwordFile, caFile, moveTo;
  std::string path;  // a folder: where files are dropped
};
inline constexpr const char* kMailbox = "mailbox";
inline constexpr const char* kFolder = "folder";

// How an account's last sync ended.
struct SyncNote {
  std::string account, at;  // at: UTC, YYYY-MM-DDTHH:MM:SSZ
  bool ok = false;
  std::string result;  // the report's line, or why it failed
};

// A row of the audit trail: who did what, when, for which taxpayer ("" none or all), to how many
// documents, and the SHA-256 of what it wrote (an export, a pack).
struct AuditEntry {
  std::string at, who;  // filled by the archive when empty: now, and the archive's user
  std::string action;   // sync, import, export, pack, taxpayer-add, taxpayer-rename, taxpayer-remove,
                        // account-add, account-remove
  std::string taxpayer;
  std::int64_t documents = 0;
  std::string sha256, detail;
};

// A taxpayer's month on the board; taxpayer "" is the documents no taxpayer is named in.
struct BoardRow {
  std::string taxpayer, title;
  std::int64_t incoming = 0, outgoing = 0, invalid = 0, duplicates = 0;
  std::int64_t answersDue = 0;
  std::optional<int> fewestDaysLeft;  // of the answers due
  base::Decimal deductibleVat;        // the KDV of the month's incoming lira invoices
  std::vector<SyncNote> syncs;        // of its accounts
};

// Who a member of an office's staff is.
enum class StaffKind { Admin, Staff, ReadOnly };
struct StaffMember {
  std::string role;
  StaffKind kind = StaffKind::Staff;
  std::vector<std::string> taxpayers;  // granted to it; an administrator sees every one
};

class Store {
 public:
  virtual ~Store() = default;

  // Stores the record in one transaction: a new document (ETTN) is added; the same bytes again change
  // nothing, from whichever source; other bytes under a known ETTN replace it and keep the old version
  // in the history. A sync's account and number are remembered as naming the document. Safe against
  // other writers doing the same at once (unique keys, never check-then-insert).
  PutResult Put(const Record& record) { return PutAll({record}).front(); }
  // The same for several records in one transaction: all are stored, or none.
  virtual std::vector<PutResult> PutAll(const std::vector<Record>& records) = 0;
  // account and number: as a sync names a document, or "" and the key for an imported one.
  virtual bool Has(const std::string& account, const std::string& number) = 0;
  // The archived invoice's date and amount, to compare with the service's list; nullopt when absent.
  virtual std::optional<Listed> Find(const std::string& account, const std::string& number) = 0;
  // The document as received, latest version, checked against its SHA-256: bytes changed in the
  // archive are an error naming the invoice, never returned.
  virtual std::optional<std::string> Document(const std::string& account, const std::string& number) = 0;
  // The same by the document's ETTN (any case); nullopt when absent.
  virtual std::optional<std::string> DocumentByEttn(const std::string& ettn) = 0;
  // The documents whose printed number (cbc:ID) is this one, as ETTNs (or keys, for a document
  // without one), at most limit of them: small sellers' e-Arşiv numbers repeat, so there may be more
  // than one. Read without an index: for looking up one document, not for lists.
  virtual std::vector<std::string> EttnsOfPrintedNumber(const std::string& printed, int limit = 10) = 0;
  // The documents linked to this one, both ways, at most 50: those it names (the delivery notes an
  // invoice follows, the invoice a return returns, the document an answer answers) and those that
  // name it (the invoices that follow a delivery note, the returns of an invoice, the answers to it).
  virtual std::vector<Row> Linked(const std::string& account, const std::string& number) = 0;
  // The findings kept for the invoice (a JSON array); nullopt when absent or not yet checked.
  virtual std::optional<std::string> Findings(const std::string& account, const std::string& number) = 0;
  // Newest first (issue date, then number).
  virtual std::vector<Row> Search(const Query& query) = 0;
  // For reading a whole result a piece at a time (an export): the keys of every row the query finds,
  // in its order (its limit and its page start, after, aside), then the rows of some of them, in the order
  // given.
  virtual std::vector<std::int64_t> SearchKeys(const Query& query) = 0;
  virtual std::vector<Row> RowsOf(const std::vector<std::int64_t>& keys, bool withFigures) = 0;
  // Counted and summed by the engine over every invoice the query finds (its limit and order aside).
  virtual Summary Summarize(const Query& query) = 0;
  // How many the query finds (its limit and order aside): its count alone, through an index where one
  // serves.
  virtual std::int64_t Count(const Query& query) = 0;
  // The counts of what scope finds (its taxpayer, direction and dates); the sizes of the whole archive.
  virtual Info Describe(const Query& scope) = 0;
  Info Describe() { return Describe(Query{}); }

  // Taxpayers by title. Adding one assigns to it the documents that name it: the unassigned become
  // its own, and of those another taxpayer has, it gets a record of its own.
  virtual std::vector<Taxpayer> Taxpayers() = 0;
  virtual std::optional<Taxpayer> TaxpayerOf(const std::string& taxNumber) = 0;
  // Throws ArchiveError when the number is taken.
  virtual void AddTaxpayer(const Taxpayer& taxpayer) = 0;
  virtual void RenameTaxpayer(const std::string& taxNumber, const std::string& title,
                              const std::string& shortName) = 0;
  // Refused (ArchiveError) while it has documents, unless withDocuments: then they go with it, with
  // its accounts. Returns the documents removed.
  virtual std::int64_t RemoveTaxpayer(const std::string& taxNumber, bool withDocuments) = 0;

  virtual std::vector<Account> Accounts() = 0;
  // Throws ArchiveError when the name is taken or the taxpayer unknown.
  virtual void AddAccount(const Account& account) = 0;
  virtual bool RemoveAccount(const std::string& name) = 0;
  virtual void NoteSync(const SyncNote& note) = 0;
  // Adds a row to the audit trail, which no one changes or removes (the archive refuses).
  virtual void Audit(AuditEntry entry) = 0;
  // Oldest first: the scope's taxpayer (nullopt: every one) and dates (of at, YYYY-MM-DD, inclusive).
  virtual std::vector<AuditEntry> AuditTrail(const Query& scope) = 0;
  // One sync of an account at a time, whichever desk or timer runs it: true when this store now holds
  // the account's lock (until it closes or ReleaseAccount), false when another holds it.
  virtual bool HoldAccount(const std::string& account) = 0;
  virtual void ReleaseAccount(const std::string& account) = 0;
  virtual std::vector<SyncNote> SyncNotes() = 0;

  // The channels, by taxpayer and name. Adding one throws ArchiveError when the name is taken or the
  // taxpayer unknown.
  virtual std::vector<Channel> Channels() = 0;
  virtual void AddChannel(const Channel& channel) = 0;
  virtual bool RemoveChannel(const std::string& name) = 0;
  // What a channel has met: an item (a message, a file's content) is noted once; true when this call
  // noted it, false when it had been (so that two runs at once never take one item twice).
  virtual bool NoteItem(const std::string& channel, const std::string& item, const std::string& outcome) = 0;
  virtual bool HasItem(const std::string& channel, const std::string& item) = 0;
  // How each channel's last run ended (SyncNote's account: the channel's name).
  virtual void NoteChannelRun(const SyncNote& note) = 0;
  virtual std::vector<SyncNote> ChannelRuns() = 0;
  // One run of a channel at a time, as for accounts.
  virtual bool HoldChannel(const std::string& name) = 0;
  virtual void ReleaseChannel(const std::string& name) = 0;

  // One row per taxpayer for the issue dates [fromDate, toDate], then one of the unassigned when
  // there are any; answers due as at now (UTC).
  virtual std::vector<BoardRow> Board(const std::string& fromDate, const std::string& toDate,
                                      const std::string& now) = 0;

  // An office's staff, on a PostgreSQL archive (an SQLite file is one person's: ArchiveError). The
  // server enforces it: each role reads and writes only its taxpayers' rows, the read-only ones write
  // nothing but the audit trail's rows of their own doing.
  // The group roles, grants and row policies, made again as they should be (the database's owner).
  virtual void InitOffice() = 0;
  // Gives an existing login role its place; ArchiveError when there is no such role.
  virtual void PlaceStaff(const std::string& role, StaffKind kind) = 0;
  // Grants (or revokes) the taxpayers to a role; returns how many grants changed.
  virtual std::int64_t Grant(const std::string& role, const std::vector<std::string>& taxpayers,
                             bool granted) = 0;
  // Every member of the staff, with its kind and taxpayers; only those who may see taxNumber when it
  // is given (the administrators see every taxpayer).
  virtual std::vector<StaffMember> Staff(const std::optional<std::string>& taxNumber) = 0;
  // Whether this connection sees every taxpayer's rows (an SQLite file, the database's owner, an
  // office administrator), and whether it may write documents.
  virtual bool SeesEverything() = 0;
  virtual bool MayWrite() = 0;
};

// Whether a tax number is a VKN (10 digits and its check digit) or a TCKN (11 digits, not starting
// with 0, and its two check digits).
bool IsValidVkn(const std::string& number);
bool IsValidTckn(const std::string& number);
inline bool IsValidTaxNumber(const std::string& number) { return IsValidVkn(number) || IsValidTckn(number); }

// Answer deadlines. Moments are UTC, YYYY-MM-DDTHH:MM:SSZ.
std::string UtcNow();
std::string UtcOf(std::time_t when);
// The earliest arrival whose answer is still due at now.
std::string AnswerWindowStart(const std::string& now);
// The end of an issue day in Türkiye (UTC+3), after an issue date: an invoice is delivered the day it is
// issued.
inline constexpr const char* kIssueDayEnd = "T20:59:59Z";
// When the days to answer an invoice start: its arrival, or the end of its issue day when that is
// earlier (an invoice imported from a file, or fetched long after, was delivered when it was issued).
std::string AnswerClockStart(const Row& row);
// Whether the row is a document that may be answered (a TICARIFATURA invoice), and then the whole
// days left to answer it at now, counted up (a day and an hour left is 2); 0 when the time is over.
std::optional<int> AnswerDaysLeft(const Row& row, const std::string& now);

// The newest schema this program knows.
inline constexpr int kSchemaVersion = 11;

// Reading commands open the archive read-only: nothing is made, migrated or locked for writing.
enum class Access { ReadWrite, ReadOnly };

// A postgresql:// (or postgres://) URL opens PostgreSQL; anything else is an SQLite file's path.
// ReadWrite makes a missing file (mode 0600) and its folder (0700), and creates or migrates the
// schema (one transaction: a migration cut short leaves the archive as it was); documents kept before
// their check and kind were are then read again, a batch per transaction, so that an opening cut
// short leaves the rest to the next. Refused, and left exactly as they are: an archive of a newer
// schema, and a database of another program's. ReadOnly also refuses a missing or older archive. Throws
// ArchiveError.
std::unique_ptr<Store> OpenStore(const std::string& location, Access access = Access::ReadWrite);

// $XDG_DATA_HOME/fatura/archive.sqlite, or ~/.local/share/fatura/archive.sqlite.
std::string DefaultLocation();

// The location as it may be shown: a password in a URL replaced by ***.
std::string RedactLocation(const std::string& location);
// A message about the location (the server's, libpq's) with the location's password, and every piece
// of it, replaced by ***.
std::string WithoutPasswordOf(std::string message, const std::string& location);

bool IsPostgresLocation(const std::string& location);

// A PostgreSQL URL's password (user:password@, or a password= parameter), taken out so that it is
// kept in the keyring and never written to a file: the URL without it, and the password (decoded).
// Any other location comes back as it is, with no password.
struct LocationPassword {
  std::string location, password;
};
LocationPassword SplitLocationPassword(const std::string& location);
// The URL with the password as a parameter, for this run only (never written down).
std::string WithLocationPassword(const std::string& location, const std::string& password);
// The keyring entry a server archive's password is kept under, by its URL without the password.
std::string LocationKeyringKey(const std::string& location);

}  // namespace archive
