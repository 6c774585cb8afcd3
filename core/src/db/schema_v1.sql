-- The translation database, version 1. Applied once, to an empty database, by the migration
-- runner; released scripts are frozen (their checksum is recorded), so never edit this file:
-- a change of schema is a new script.

CREATE TABLE people (
    id           TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    email        TEXT,
    is_local     INTEGER NOT NULL DEFAULT 0,
    created_at   INTEGER NOT NULL,
    updated_at   INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_people_single_local ON people (is_local) WHERE is_local = 1;

CREATE TABLE teams (
    id          TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    description TEXT,
    created_at  INTEGER NOT NULL,
    updated_at  INTEGER NOT NULL
);

CREATE TABLE team_members (
    team_id   TEXT NOT NULL REFERENCES teams (id) ON DELETE CASCADE,
    person_id TEXT NOT NULL REFERENCES people (id) ON DELETE CASCADE,
    role      TEXT NOT NULL DEFAULT 'translator'
              CHECK (role IN ('owner', 'maintainer', 'translator', 'reviewer')),
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (team_id, person_id)
);

CREATE TABLE projects (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    canonical_root    TEXT NOT NULL UNIQUE,
    name              TEXT NOT NULL,
    source_format     TEXT NOT NULL CHECK (source_format IN ('icu_v2', 'fluent')),
    source_locale     TEXT NOT NULL,
    source_dir        TEXT NOT NULL,
    strict            INTEGER NOT NULL DEFAULT 0,
    ir_schema_version INTEGER NOT NULL DEFAULT 1,
    created_at        INTEGER NOT NULL,
    updated_at        INTEGER NOT NULL
);

CREATE TABLE project_teams (
    project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    team_id    TEXT NOT NULL REFERENCES teams (id) ON DELETE CASCADE,
    added_at   INTEGER NOT NULL,
    PRIMARY KEY (project_id, team_id)
);

CREATE TABLE automerge_docs (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id   INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    locale       TEXT NOT NULL,
    doc_snapshot BLOB NOT NULL,
    heads        BLOB NOT NULL,
    change_count INTEGER NOT NULL DEFAULT 0,
    updated_at   INTEGER NOT NULL,
    UNIQUE (project_id, locale)
);

CREATE TABLE automerge_changes (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id           INTEGER NOT NULL REFERENCES automerge_docs (id) ON DELETE CASCADE,
    change_hash      BLOB NOT NULL,
    change_bytes     BLOB NOT NULL,
    actor_id         TEXT NOT NULL,
    author_person_id TEXT REFERENCES people (id) ON DELETE SET NULL,
    author_label     TEXT,
    message          TEXT,
    created_at       INTEGER NOT NULL,
    UNIQUE (doc_id, change_hash)
);
CREATE INDEX idx_automerge_changes_doc_created ON automerge_changes (doc_id, created_at DESC);

CREATE TABLE source_files (
    id                     INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id             INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    locale                 TEXT NOT NULL,
    rel_path               TEXT NOT NULL,
    is_flat_file           INTEGER NOT NULL DEFAULT 0,
    resource_comments_json TEXT NOT NULL DEFAULT '[]',
    entry_order_json       TEXT NOT NULL DEFAULT '[]',
    disk_hash              INTEGER,
    disk_mtime_ms          INTEGER,
    updated_at             INTEGER NOT NULL,
    UNIQUE (project_id, locale, rel_path)
);
CREATE INDEX idx_source_files_project_locale ON source_files (project_id, locale);

CREATE TABLE entries (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id       INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    locale           TEXT NOT NULL,
    entry_kind       TEXT NOT NULL CHECK (entry_kind IN ('message', 'term')),
    entry_key        TEXT NOT NULL,
    file_id          INTEGER REFERENCES source_files (id) ON DELETE SET NULL,
    raw_body         TEXT NOT NULL,
    attributes_json  TEXT NOT NULL DEFAULT '{}',
    comment          TEXT,
    semantic_hash    INTEGER NOT NULL,
    preview          TEXT NOT NULL,
    is_empty         INTEGER NOT NULL DEFAULT 0,
    ir_postcard      BLOB,
    diagnostics_json TEXT NOT NULL DEFAULT '[]',
    last_change_hash BLOB,
    updated_at       INTEGER NOT NULL,
    UNIQUE (project_id, locale, entry_kind, entry_key)
);
CREATE INDEX idx_entries_project_locale ON entries (project_id, locale);
CREATE INDEX idx_entries_project_key ON entries (project_id, entry_key);

CREATE TABLE translation_state (
    project_id                 INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    locale                     TEXT NOT NULL,
    entry_key                  TEXT NOT NULL,
    state                      TEXT NOT NULL
                               CHECK (state IN ('untranslated', 'draft', 'translated', 'stale',
                                                'needs_review', 'approved')),
    origin                     TEXT NOT NULL DEFAULT 'import'
                               CHECK (origin IN ('human', 'ai', 'import', 'seed')),
    source_hash_at_translation INTEGER,
    source_body_at_translation TEXT,
    target_hash                INTEGER,
    source_change_hash         BLOB,
    target_change_hash         BLOB,
    updated_at                 INTEGER NOT NULL,
    PRIMARY KEY (project_id, locale, entry_key)
);
CREATE INDEX idx_translation_state_lookup ON translation_state (project_id, locale, state);

CREATE TABLE tm_segments (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL,
    source_format TEXT NOT NULL CHECK (source_format IN ('icu_v2', 'fluent')),
    source_hash   INTEGER NOT NULL,
    source_text   TEXT NOT NULL,
    target_text   TEXT NOT NULL,
    origin        TEXT NOT NULL DEFAULT 'human' CHECK (origin IN ('human', 'ai', 'import')),
    project_id    INTEGER REFERENCES projects (id) ON DELETE SET NULL,
    usage_count   INTEGER NOT NULL DEFAULT 1,
    last_used_at  INTEGER NOT NULL,
    UNIQUE (source_locale, target_locale, source_format, source_hash, target_text)
);
CREATE INDEX idx_tm_exact ON tm_segments (source_locale, target_locale, source_format, source_hash);

CREATE VIRTUAL TABLE tm_segments_fts USING fts5(
    source_text,
    content = 'tm_segments',
    content_rowid = 'id',
    tokenize = 'trigram'
);

CREATE TRIGGER tm_segments_ai AFTER INSERT ON tm_segments BEGIN
    INSERT INTO tm_segments_fts (rowid, source_text) VALUES (new.id, new.source_text);
END;

CREATE TRIGGER tm_segments_ad AFTER DELETE ON tm_segments BEGIN
    INSERT INTO tm_segments_fts (tm_segments_fts, rowid, source_text)
    VALUES ('delete', old.id, old.source_text);
END;

CREATE TRIGGER tm_segments_au AFTER UPDATE OF source_text ON tm_segments BEGIN
    INSERT INTO tm_segments_fts (tm_segments_fts, rowid, source_text)
    VALUES ('delete', old.id, old.source_text);
    INSERT INTO tm_segments_fts (rowid, source_text) VALUES (new.id, new.source_text);
END;

CREATE TABLE annotations (
    id               TEXT PRIMARY KEY,
    project_id       INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    locale           TEXT,
    entry_key        TEXT NOT NULL,
    parent_id        TEXT REFERENCES annotations (id) ON DELETE CASCADE,
    author_person_id TEXT REFERENCES people (id) ON DELETE SET NULL,
    author_label     TEXT NOT NULL,
    body             TEXT NOT NULL,
    resolved         INTEGER NOT NULL DEFAULT 0,
    created_at       INTEGER NOT NULL,
    updated_at       INTEGER NOT NULL
);
CREATE INDEX idx_annotations_project_key ON annotations (project_id, entry_key, locale);

CREATE TABLE glossaries (
    id             TEXT PRIMARY KEY,
    name           TEXT NOT NULL,
    kind           TEXT NOT NULL CHECK (kind IN ('protected', 'terminology', 'forbidden')),
    source_locale  TEXT NOT NULL,
    description    TEXT,
    is_global      INTEGER NOT NULL DEFAULT 0,
    workspace_root TEXT,
    created_at     INTEGER NOT NULL,
    updated_at     INTEGER NOT NULL
);
CREATE INDEX idx_glossaries_workspace_root ON glossaries (workspace_root)
    WHERE workspace_root IS NOT NULL;

CREATE TABLE glossary_automerge_docs (
    glossary_id  TEXT PRIMARY KEY REFERENCES glossaries (id) ON DELETE CASCADE,
    doc_snapshot BLOB NOT NULL,
    heads        BLOB NOT NULL,
    change_count INTEGER NOT NULL DEFAULT 0,
    updated_at   INTEGER NOT NULL
);

CREATE TABLE glossary_automerge_changes (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    glossary_id      TEXT NOT NULL REFERENCES glossaries (id) ON DELETE CASCADE,
    change_hash      BLOB NOT NULL,
    change_bytes     BLOB NOT NULL,
    actor_id         TEXT NOT NULL,
    author_person_id TEXT REFERENCES people (id) ON DELETE SET NULL,
    author_label     TEXT,
    message          TEXT,
    created_at       INTEGER NOT NULL,
    UNIQUE (glossary_id, change_hash)
);
CREATE INDEX idx_glossary_changes_created ON glossary_automerge_changes (glossary_id, created_at DESC);

CREATE TABLE project_glossaries (
    project_id  INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    glossary_id TEXT NOT NULL REFERENCES glossaries (id) ON DELETE CASCADE,
    enabled     INTEGER NOT NULL DEFAULT 1,
    attached_at INTEGER NOT NULL,
    PRIMARY KEY (project_id, glossary_id)
);

CREATE TABLE glossary_terms (
    id             TEXT PRIMARY KEY,
    glossary_id    TEXT NOT NULL REFERENCES glossaries (id) ON DELETE CASCADE,
    term           TEXT NOT NULL,
    case_sensitive INTEGER NOT NULL DEFAULT 1,
    exact_match    INTEGER NOT NULL DEFAULT 1,
    part_of_speech TEXT,
    definition     TEXT,
    notes          TEXT,
    replacement    TEXT,
    created_at     INTEGER NOT NULL,
    updated_at     INTEGER NOT NULL,
    UNIQUE (glossary_id, term)
);
CREATE INDEX idx_glossary_terms_glossary ON glossary_terms (glossary_id);

CREATE TABLE glossary_translations (
    term_id     TEXT NOT NULL REFERENCES glossary_terms (id) ON DELETE CASCADE,
    locale      TEXT NOT NULL,
    translation TEXT NOT NULL,
    notes       TEXT,
    updated_at  INTEGER NOT NULL,
    PRIMARY KEY (term_id, locale)
);

CREATE TABLE search_documents (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    scope_key  TEXT NOT NULL,
    project_id INTEGER REFERENCES projects (id) ON DELETE CASCADE,
    locale     TEXT NOT NULL DEFAULT '',
    doc_type   TEXT NOT NULL
               CHECK (doc_type IN ('message', 'term', 'attribute', 'comment', 'resource_comment',
                                   'annotation', 'glossary_term')),
    entry_key  TEXT NOT NULL DEFAULT '',
    source_ref TEXT NOT NULL,
    content    TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (scope_key, doc_type, source_ref)
);
CREATE INDEX idx_search_documents_filter ON search_documents (project_id, locale, doc_type);

CREATE VIRTUAL TABLE search_index_fts USING fts5(
    entry_key,
    content,
    content = 'search_documents',
    content_rowid = 'id',
    tokenize = 'trigram'
);

CREATE TRIGGER search_documents_ai AFTER INSERT ON search_documents BEGIN
    INSERT INTO search_index_fts (rowid, entry_key, content)
    VALUES (new.id, new.entry_key, new.content);
END;

CREATE TRIGGER search_documents_ad AFTER DELETE ON search_documents BEGIN
    INSERT INTO search_index_fts (search_index_fts, rowid, entry_key, content)
    VALUES ('delete', old.id, old.entry_key, old.content);
END;

CREATE TRIGGER search_documents_au AFTER UPDATE OF entry_key, content ON search_documents BEGIN
    INSERT INTO search_index_fts (search_index_fts, rowid, entry_key, content)
    VALUES ('delete', old.id, old.entry_key, old.content);
    INSERT INTO search_index_fts (rowid, entry_key, content)
    VALUES (new.id, new.entry_key, new.content);
END;
