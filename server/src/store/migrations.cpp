// Every schema change, in order. Append new entries at the end with the next version; never edit an
// entry that has shipped. Times are milliseconds since the epoch; flags are 0/1 integers; ids are
// text.
#include "store/migrations.hpp"

namespace tarnoveli::server::store {

namespace {

// Each lesson and completion row by the row it names, on PostgreSQL (migrations 13 and 17). The key
// is the id's JSON text when the payload holds it as a string, else null; a row holding a NUL
// escape has no key (PostgreSQL cannot read it into its own types).
constexpr std::string_view postgres_reference_index =
    "CREATE INDEX sync_rows_by_reference ON sync_rows (account_id, entity_type, (CASE "
    "WHEN strpos(payload, '\\u0000') > 0 THEN NULL "
    "WHEN entity_type = 'lesson' AND json_typeof(payload::json -> 'week_plan_id') = 'string' "
    "THEN (payload::json -> 'week_plan_id')::text "
    "WHEN entity_type = 'lesson_completion' AND json_typeof(payload::json -> 'lesson_id') = "
    "'string' THEN (payload::json -> 'lesson_id')::text END))";

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       "accounts, devices, sessions and tokens",
       {
           "CREATE TABLE accounts ("
           " id TEXT PRIMARY KEY,"
           " username TEXT NOT NULL,"
           " username_key TEXT NOT NULL UNIQUE,"  // ASCII-lowercased: names differ by more than
                                                  // case
           " email TEXT NOT NULL,"
           " email_key TEXT NOT NULL UNIQUE,"
           " phone TEXT NOT NULL,"
           " password_hash TEXT NOT NULL,"
           " pin_hash TEXT,"
           " disabled INTEGER NOT NULL DEFAULT 0,"
           " created_at BIGINT NOT NULL,"
           " updated_at BIGINT NOT NULL)",
           "CREATE TABLE devices ("
           " id TEXT PRIMARY KEY,"
           " account_id TEXT NOT NULL,"
           " device_id TEXT NOT NULL,"  // the web UI's own id of the device
           " device_name TEXT NOT NULL,"
           " platform TEXT NOT NULL,"
           " created_at BIGINT NOT NULL,"
           " last_seen_at BIGINT NOT NULL,"
           " UNIQUE (account_id, device_id))",
           "CREATE TABLE sessions ("
           " id TEXT PRIMARY KEY,"
           " account_id TEXT NOT NULL,"
           " device_row_id TEXT NOT NULL,"
           " created_at BIGINT NOT NULL)",
           "CREATE INDEX sessions_by_account ON sessions (account_id)",
           "CREATE INDEX sessions_by_device ON sessions (device_row_id)",
           // Only SHA-256 hashes of tokens are kept. A refresh token used once is superseded, and
           // still works for a short grace so that concurrent refreshes all succeed.
           "CREATE TABLE tokens ("
           " token_hash TEXT PRIMARY KEY,"
           " kind TEXT NOT NULL,"
           " session_id TEXT NOT NULL,"
           " expires_at BIGINT NOT NULL,"
           " superseded_at BIGINT)",
           "CREATE INDEX tokens_by_session ON tokens (session_id)",
       }},
      {2,
       "e-mailed codes and rate limits",
       {
           "CREATE TABLE email_codes ("
           " id TEXT PRIMARY KEY,"
           " purpose TEXT NOT NULL,"  // register | reset
           " target TEXT NOT NULL,"   // the lowercased e-mail (register) or the account id (reset)
           " code_hash TEXT NOT NULL,"
           " expires_at BIGINT NOT NULL,"
           " attempts INTEGER NOT NULL DEFAULT 0,"
           " used INTEGER NOT NULL DEFAULT 0,"
           " created_at BIGINT NOT NULL)",
           "CREATE INDEX email_codes_by_target ON email_codes (purpose, target)",
           "CREATE TABLE rate_limits ("
           " bucket TEXT PRIMARY KEY,"
           " window_start BIGINT NOT NULL,"
           " hits INTEGER NOT NULL)",
       }},
      {3,
       "sync rows, seq counters and stored push results",
       {
           // The seq counter of an account; a push holds its row lock, so seqs commit in order.
           "CREATE TABLE sync_accounts ("
           " account_id TEXT PRIMARY KEY,"
           " last_seq BIGINT NOT NULL,"
           " cloud_master_device TEXT,"
           " cloud_master_at BIGINT)",
           // One row per (account, entity); server_seq is also its revision. Tombstones stay for
           // good.
           "CREATE TABLE sync_rows ("
           " account_id TEXT NOT NULL,"
           " entity_id TEXT NOT NULL,"
           " entity_type TEXT NOT NULL,"
           " action TEXT NOT NULL,"
           " payload TEXT NOT NULL,"  // the JSON text as sent
           " server_seq BIGINT NOT NULL,"
           " deleted INTEGER NOT NULL,"
           " PRIMARY KEY (account_id, entity_id, entity_type))",
           "CREATE UNIQUE INDEX sync_rows_feed ON sync_rows (account_id, server_seq)",
           // The answer of every accepted operation, so that a resent op_id answers the same.
           "CREATE TABLE sync_ops ("
           " account_id TEXT NOT NULL,"
           " op_id TEXT NOT NULL,"
           " fingerprint TEXT NOT NULL,"
           " result TEXT NOT NULL,"
           " PRIMARY KEY (account_id, op_id))",
       }},
      {4,
       "protection mode per account and device",
       {
           "CREATE TABLE protection_settings ("
           " account_id TEXT NOT NULL,"
           " device_id TEXT NOT NULL,"
           " enabled INTEGER NOT NULL,"
           " settings TEXT NOT NULL,"  // the JSON object as sent
           " updated_at BIGINT NOT NULL,"
           " PRIMARY KEY (account_id, device_id))",
       }},
      {5,
       "the successor of a used refresh token",
       {
           // The pair a refresh answered, sealed with the used token (which only its holder knows),
           // so that a repeated refresh within the grace answers that same pair.
           "ALTER TABLE tokens ADD COLUMN successor TEXT",
       }},
      {6,
       "market shares, likes, redemptions and competition entries",
       {
           "CREATE TABLE market_shares ("
           " id TEXT PRIMARY KEY,"
           " share_code TEXT NOT NULL UNIQUE,"
           " account_id TEXT NOT NULL,"
           " title TEXT NOT NULL,"
           " description TEXT NOT NULL,"
           " grade TEXT,"
           " lesson_count INTEGER NOT NULL,"
           " like_count INTEGER NOT NULL,"
           " snapshot TEXT NOT NULL,"  // JSON: {lessons: [...]}, links http(s) only
           " created_at BIGINT NOT NULL)",
           "CREATE INDEX market_shares_by_time ON market_shares (created_at)",
           "CREATE TABLE market_likes ("
           " share_id TEXT NOT NULL,"
           " account_id TEXT NOT NULL,"
           " PRIMARY KEY (share_id, account_id))",
           // One per user and share, so a repeated use takes the same redemption.
           "CREATE TABLE market_redemptions ("
           " id TEXT PRIMARY KEY,"
           " share_id TEXT NOT NULL,"
           " account_id TEXT NOT NULL,"
           " created_at BIGINT NOT NULL,"
           " UNIQUE (share_id, account_id))",
           // A week plan that came from a share; the fingerprint is of the content as written.
           "CREATE TABLE market_entries ("
           " account_id TEXT NOT NULL,"
           " plan_id TEXT NOT NULL,"
           " share_id TEXT NOT NULL,"
           " child_id TEXT NOT NULL,"
           " pseudonym TEXT NOT NULL,"  // what other families see on the leaderboard
           " fingerprint TEXT NOT NULL,"
           " in_competition INTEGER NOT NULL,"
           " content_intact INTEGER NOT NULL,"
           " joined_at BIGINT NOT NULL,"
           " PRIMARY KEY (account_id, plan_id))",
           "CREATE INDEX market_entries_by_share ON market_entries (share_id)",
       }},
      {7,
       "AI scheduling jobs",
       {
           "CREATE TABLE ai_jobs ("
           " id TEXT PRIMARY KEY,"
           " account_id TEXT NOT NULL,"
           " child_id TEXT NOT NULL,"
           " run_day TEXT NOT NULL,"  // the family-time-zone date the run counts against
           " week_monday TEXT NOT NULL,"
           " status TEXT NOT NULL,"
           " job TEXT NOT NULL,"    // the job as answered, JSON
           " draft TEXT NOT NULL,"  // the lessons an apply writes, JSON
           " created_at BIGINT NOT NULL)",
           "CREATE INDEX ai_jobs_by_day ON ai_jobs (account_id, run_day)",
       }},
      {8,
       "the notification inbox",
       {
           "CREATE TABLE notifications ("
           " id TEXT PRIMARY KEY,"
           " account_id TEXT NOT NULL,"
           " title TEXT NOT NULL,"
           " body TEXT NOT NULL,"
           " is_read INTEGER NOT NULL DEFAULT 0,"
           " created_at BIGINT NOT NULL)",
           "CREATE INDEX notifications_by_account ON notifications (account_id, created_at)",
       }},
      {9,
       "the bytes each account stores, and each store's rows in seq order",
       {
           "ALTER TABLE sync_accounts ADD COLUMN stored_bytes BIGINT NOT NULL DEFAULT 0",
           // The bootstrap reads a large account one store and one page at a time.
           "CREATE INDEX sync_rows_by_store ON sync_rows (account_id, entity_type, server_seq)",
       },
       {"UPDATE sync_accounts SET stored_bytes = (SELECT COALESCE(SUM(LENGTH(CAST(payload AS "
        "BLOB))), 0) FROM sync_rows r WHERE r.account_id = sync_accounts.account_id)"},
       {"UPDATE sync_accounts SET stored_bytes = (SELECT COALESCE(SUM(octet_length(payload)), 0) "
        "FROM sync_rows r WHERE r.account_id = sync_accounts.account_id)"}},
      {10,
       "each token carries its session's account, device and the account's disabled flag",
       {
           // Signing a request in reads the token's own row and nothing else.
           "ALTER TABLE tokens ADD COLUMN account_id TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE tokens ADD COLUMN device_row_id TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE tokens ADD COLUMN device_id TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE tokens ADD COLUMN account_disabled INTEGER NOT NULL DEFAULT 0",
           // When this token last wrote its device's last_seen_at, so that a request writes it at
           // most once a minute.
           "ALTER TABLE tokens ADD COLUMN seen_at BIGINT NOT NULL DEFAULT 0",
           // A token whose session, device or account is gone could never sign anything in.
           "DELETE FROM tokens WHERE NOT EXISTS (SELECT 1 FROM sessions s "
           "JOIN devices d ON d.id = s.device_row_id JOIN accounts a ON a.id = s.account_id "
           "WHERE s.id = tokens.session_id)",
           "UPDATE tokens SET"
           " account_id = (SELECT s.account_id FROM sessions s WHERE s.id = tokens.session_id),"
           " device_row_id = (SELECT s.device_row_id FROM sessions s WHERE s.id = "
           "tokens.session_id),"
           " device_id = (SELECT d.device_id FROM sessions s JOIN devices d ON d.id = "
           "s.device_row_id WHERE s.id = tokens.session_id),"
           " account_disabled = (SELECT a.disabled FROM sessions s JOIN accounts a ON a.id = "
           "s.account_id WHERE s.id = tokens.session_id),"
           " seen_at = (SELECT d.last_seen_at FROM sessions s JOIN devices d ON d.id = "
           "s.device_row_id WHERE s.id = tokens.session_id)",
           "CREATE INDEX tokens_by_account ON tokens (account_id)",
           "CREATE INDEX tokens_by_device ON tokens (device_row_id)",
       },
       // Accounts are disabled (and enabled again) by an UPDATE run on the database by hand; the
       // trigger carries the flag to the account's tokens in that same statement.
       {"CREATE TRIGGER tokens_follow_disabled AFTER UPDATE OF disabled ON accounts FOR EACH ROW "
        "BEGIN UPDATE tokens SET account_disabled = NEW.disabled WHERE account_id = NEW.id; END"},
       {"CREATE FUNCTION tokens_follow_disabled() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "UPDATE tokens SET account_disabled = NEW.disabled WHERE account_id = NEW.id; RETURN NULL; "
        "END $$",
        "CREATE TRIGGER tokens_follow_disabled AFTER UPDATE OF disabled ON accounts FOR EACH ROW "
        "EXECUTE FUNCTION tokens_follow_disabled()"}},
      {11,
       "each lesson and completion row indexed by the row it names",
       {},
       // The reminder list reads only the lessons of a few plans and the completions of those
       // lessons. The key is the named id when the payload holds it as a string, else null; a
       // query must spell the expression exactly so for the planner to use the index.
       {"CREATE INDEX sync_rows_by_reference ON sync_rows (account_id, entity_type, (CASE "
        "WHEN entity_type = 'lesson' AND json_type(payload, '$.week_plan_id') = 'text' "
        "THEN json_extract(payload, '$.week_plan_id') "
        "WHEN entity_type = 'lesson_completion' AND json_type(payload, '$.lesson_id') = 'text' "
        "THEN json_extract(payload, '$.lesson_id') END))"},
       // The key is the id's JSON text, so that no string is unescaped (a \u0000 would fail).
       {"CREATE INDEX sync_rows_by_reference ON sync_rows (account_id, entity_type, (CASE "
        "WHEN entity_type = 'lesson' AND json_typeof(payload::json -> 'week_plan_id') = 'string' "
        "THEN (payload::json -> 'week_plan_id')::text "
        "WHEN entity_type = 'lesson_completion' AND json_typeof(payload::json -> 'lesson_id') = "
        "'string' THEN (payload::json -> 'lesson_id')::text END))"}},
      {12,
       "when each stored push answer was written",
       {},
       // The answers are kept only as long as a device can still resend an operation; the time
       // comes from the database, so the push path writes nothing more. SQLite cannot add a column
       // with a computed default, so the table is made again; answers stored before this count as
       // written now.
       {"CREATE TABLE sync_ops_dated ("
        " account_id TEXT NOT NULL,"
        " op_id TEXT NOT NULL,"
        " fingerprint TEXT NOT NULL,"
        " result TEXT NOT NULL,"
        " created_at BIGINT NOT NULL DEFAULT (CAST((julianday('now') - 2440587.5) * 86400000 AS "
        "INTEGER)),"
        " PRIMARY KEY (account_id, op_id))",
        "INSERT INTO sync_ops_dated (account_id, op_id, fingerprint, result) "
        "SELECT account_id, op_id, fingerprint, result FROM sync_ops",
        "DROP TABLE sync_ops", "ALTER TABLE sync_ops_dated RENAME TO sync_ops",
        "CREATE INDEX sync_ops_by_age ON sync_ops (created_at)"},
       {"ALTER TABLE sync_ops ADD COLUMN created_at BIGINT NOT NULL DEFAULT "
        "(extract(epoch FROM now()) * 1000)::bigint",
        "CREATE INDEX sync_ops_by_age ON sync_ops (created_at)"}},
      {13,
       "rows holding a NUL escape keep no reference key on PostgreSQL",
       {},
       {},
       // PostgreSQL cannot read a JSON text holding \u0000 into its own types, so the key of
       // migration 11 failed such a lesson's write (the whole push answered 503 again and again).
       // Such a row now has no key, as a row whose id is no string: the reminders read it and the
       // family rules test it themselves.
       {"DROP INDEX sync_rows_by_reference", postgres_reference_index}},
      {14,
       "a push takes its account's lock and reads its rows and results in one call",
       {},
       {},
       // On PostgreSQL a push waits for its account's row lock and then reads what it is decided
       // on. Each statement of a function takes its own snapshot, so the reads see every push that
       // committed while this one waited; one call is one round trip where the lock is held.
       // Answers the counters (kind 2), the rows (kind 0) and the stored results (kind 1). Each id
       // is looked up on its own through the primary key (OFFSET 0 keeps the planner from joining
       // instead): the planner would rather read all of an account's rows and filter them, which it
       // takes to be few until its statistics catch up with a growing account.
       {"CREATE FUNCTION sync_push_state(account text, entity_ids text[], op_ids text[]) "
        "RETURNS TABLE (kind int, row_type text, row_id text, seq bigint, gone int, "
        "payload_bytes bigint, print text, answer text) LANGUAGE plpgsql AS $$ "
        "DECLARE last bigint; stored bigint; BEGIN "
        "INSERT INTO sync_accounts AS a (account_id, last_seq) VALUES (account, 0) "
        "ON CONFLICT (account_id) DO UPDATE SET last_seq = a.last_seq "
        "RETURNING a.last_seq, a.stored_bytes INTO last, stored; "
        "RETURN QUERY SELECT 2, ''::text, ''::text, last, 0, stored, ''::text, ''::text; "
        "RETURN QUERY SELECT 0, r.entity_type, r.entity_id, r.server_seq, r.deleted, "
        "octet_length(r.payload)::bigint, ''::text, ''::text FROM unnest(entity_ids) AS e (id) "
        "CROSS JOIN LATERAL (SELECT * FROM sync_rows WHERE account_id = account "
        "AND entity_id = e.id OFFSET 0) r; "
        "RETURN QUERY SELECT 1, ''::text, o.op_id, 0::bigint, 0, 0::bigint, o.fingerprint, "
        "o.result FROM unnest(op_ids) AS e (id) CROSS JOIN LATERAL (SELECT * FROM sync_ops "
        "WHERE account_id = account AND op_id = e.id OFFSET 0) o; "
        "END $$"}},
      {15,
       "who asked for each e-mailed code, and the tries from other addresses",
       // A code is tried from anywhere, but strangers may use only some of its tries.
       {"ALTER TABLE email_codes ADD COLUMN asked_from TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE email_codes ADD COLUMN foreign_attempts INTEGER NOT NULL DEFAULT 0"},
       {},
       {}},
      {16,
       "stored push answers in partitions by account, room on the pages of sync rows",
       {},
       {},
       // Every accepted operation of every account appends its answer to sync_ops, and PostgreSQL
       // adds a page to a table under one lock: with several server processes pushing, half the
       // writers waited there. Partitions by account give the accounts of each their own table.
       // An updated sync row is never a HOT update (its seq is indexed); with room left on its
       // page the new version stays there, in the space the page's pruning gives back, instead of
       // growing the table under the same lock.
       {"CREATE TABLE sync_ops_by_account (LIKE sync_ops INCLUDING DEFAULTS) "
        "PARTITION BY HASH (account_id)",
        "DO $$ BEGIN FOR i IN 0..7 LOOP EXECUTE format('CREATE TABLE sync_ops_%s PARTITION OF "
        "sync_ops_by_account FOR VALUES WITH (MODULUS 8, REMAINDER %s)', i, i); END LOOP; END $$",
        "INSERT INTO sync_ops_by_account SELECT * FROM sync_ops", "DROP TABLE sync_ops",
        "ALTER TABLE sync_ops_by_account RENAME TO sync_ops",
        "ALTER TABLE sync_ops ADD PRIMARY KEY (account_id, op_id)",
        "CREATE INDEX sync_ops_by_age ON sync_ops (created_at)",
        "ALTER TABLE sync_rows SET (fillfactor = 70)"}},
      {17,
       "sync rows in partitions by account",
       {},
       {},
       // Every accepted change writes a new version of its row and new entries in the feed and
       // store indexes, whose keys hold the seq, so those indexes grow at every push: with several
       // server processes pushing, the writers waited on adding their pages, one at a time per
       // index. Partitions by account give the accounts of each their own table and indexes. Each
       // partition keeps the room for updated rows; the indexes are those of the one table.
       {"CREATE TABLE sync_rows_by_account (LIKE sync_rows INCLUDING DEFAULTS) "
        "PARTITION BY HASH (account_id)",
        "DO $$ BEGIN FOR i IN 0..7 LOOP EXECUTE format('CREATE TABLE sync_rows_%s PARTITION OF "
        "sync_rows_by_account FOR VALUES WITH (MODULUS 8, REMAINDER %s) WITH (fillfactor = 70)', "
        "i, i); END LOOP; END $$",
        "INSERT INTO sync_rows_by_account SELECT * FROM sync_rows", "DROP TABLE sync_rows",
        "ALTER TABLE sync_rows_by_account RENAME TO sync_rows",
        "ALTER TABLE sync_rows ADD PRIMARY KEY (account_id, entity_id, entity_type)",
        "CREATE UNIQUE INDEX sync_rows_feed ON sync_rows (account_id, server_seq)",
        "CREATE INDEX sync_rows_by_store ON sync_rows (account_id, entity_type, server_seq)",
        postgres_reference_index}},
      {18,
       "a push's reads are planned once on each connection",
       {},
       {},
       // The planner costs a plan kept for any account over every partition, before the account
       // picks one, and so planned the lookups of sync_push_state again at every push (a third of
       // its time). The kept plan looks each id up by its key in the account's partition alone.
       {"ALTER FUNCTION sync_push_state(text, text[], text[]) "
        "SET plan_cache_mode = force_generic_plan"}},
  };
  return list;
}

}  // namespace tarnoveli::server::store
