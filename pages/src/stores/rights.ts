// What this window's person may do beyond records, as the host last answered: whether they
// administer (manage people and change the tables). Always at the computer holding the file;
// over the network as long as the host has not said otherwise. The people store keeps it;
// the screens below it read it here.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAppStore } from './app'

export const useRightsStore = defineStore('rights', () => {
  const administers = ref(true)
  const app = useAppStore()
  /** Whether the tables may be changed here: by an administrator, and not in a backup opened
   *  for reading only. */
  const changesTables = computed(() => administers.value && app.openedBackup === null)
  return { administers, changesTables }
})
