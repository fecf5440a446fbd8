// Restoring a full backup: the database, the media and the signature folders together. The
// backup is first copied into a folder beside the live ones (every file checked against its
// hash on the way), then the three are swapped in by renames under a journal; a start after
// a kill finishes the swap the journal announces or drops an unfinished copy, so the clinic
// is always either the old one or the restored one, whole.
#pragma once

#include "db.h"
#include "full_backup.h"

#include <QString>
#include <atomic>

namespace full_restore {

// True for the file name of a full backup's manifest.
bool is_manifest(const QString& path);

// The probe of a full backup by its manifest, in the form of a database probe: the manifest
// unchanged since it was written, by this program's version or an older one, its check
// passed, every file present with its size, and the database copy probed as any backup.
db::ProbeResult probe(const QString& manifest_path);

struct Staged {
    bool ok = false;
    bool cancelled = false;
    QString message;
    QString safety_folder; // the full backup made of the clinic before it
};
// Worker thread: makes the safety copy (a full backup into `safety_destination`, prefix
// "before_restore"; none when empty), then stages the backup. Nothing live changes here.
Staged stage(const QString& manifest_path, const QString& safety_destination,
             const full_backup::OnProgress& on_progress, const std::atomic<bool>* cancel);
// GUI thread, after a successful stage: swaps the staged clinic in and opens it (init_db).
// Returns why it could not (then nothing has changed), or an empty text.
QString swap_in();
// Removes a staged copy that is not to be swapped in.
void discard_stage();

// At start, after the paths are known and before the database opens.
void recover();

} // namespace full_restore
