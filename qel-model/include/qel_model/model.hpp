// qel-model: shared in-memory record stores behind read-write locks, the process-wide key interner, change records
// and their announcement to listeners and reactive nodes, and the undo journal of named changes with snapshots.
// It never calls the toolkit or SQLite, and never announces a change while holding a store lock.
#pragma once

#include "qel_base/hash.hpp"
#include "qel_model/change_journal.hpp"
#include "qel_model/change_record.hpp"
#include "qel_model/model_key.hpp"
#include "qel_model/model_state.hpp"
#include "qel_model/model_store.hpp"
#include "qel_model/records.hpp"
