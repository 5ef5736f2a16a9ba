// The people screen's small wordings.

import { useI18n } from 'vue-i18n'
import { roleLabel, type Role } from './people_store'

/** A password may be sent once it has eight UTF-16 code units; the host counts characters
 *  and refuses fewer, so the page never holds back one the host would take. */
export const longEnough = (password: string) => password.length >= 8

/** How a role is named on the screen. */
export function useRoleLabel() {
  const { t } = useI18n()
  return (role: Pick<Role, 'name' | 'is_admin'>) => {
    const label = roleLabel(role)
    return 'key' in label ? t(label.key) : label.name
  }
}
