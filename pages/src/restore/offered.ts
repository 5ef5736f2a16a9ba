// Whether the settings screen shows the backup card: off until the program answers the
// backup-status command.
export const backupStatusOffered = false
