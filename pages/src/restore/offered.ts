// Whether the window offers backups and restore: the side panel entry, Ctrl+B, the settings
// screen's backup card and the restore screen for a database whose tables cannot be read.
// Off until the program answers the restore and backup-status commands.
export const restoreOffered = false
