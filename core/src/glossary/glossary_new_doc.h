// The first terms of a new glossary, written into its document without building the document's
// operations: an import of 100,000 terms makes about ten million of them (one per character), and
// holding them costs most of the import's memory. The change and the full save come straight from
// the terms, byte for byte what the document itself gives for the same edits.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "glossary/glossary_doc.h"
#include "glossary/glossary_store.h"

namespace lingrove::glossary {

// A stored document that is still exactly the one `create_glossary` wrote for its glossary: its
// one change (the creating actor and the change's hash) and the actor of the handle it was
// loaded into, which makes the next change.
struct CreatedGlossaryDoc {
  db::crdt::ActorId creator;
  db::crdt::ChangeHash created{};
  db::crdt::ActorId actor;
};
// None when the document holds anything else (any later change or edit).
std::optional<CreatedGlossaryDoc> created_glossary_doc(const GlossaryDocument& doc, const GlossaryRecord& glossary);

// The change that writes `terms` into such a document as the store's writer would write them
// (every term new, ids distinct, in this order), and the full save after it when `snapshot_due`
// says so for the change's size. None when the terms cannot be written this way (a repeated id, a
// text that is not UTF-8, a value past the format's sizes): the document's own writer then
// decides, and fails where it fails.
std::optional<PreparedGlossaryChange> encode_new_glossary_terms(
    const CreatedGlossaryDoc& base, const GlossaryRecord& glossary, std::span<const GlossaryTerm> terms,
    std::string_view message, const std::function<bool(std::size_t change_bytes)>& snapshot_due);

}  // namespace lingrove::glossary
