// What this window's person may do beyond records, as the host last answered: whether they
// administer (manage people and change the tables). Always at the computer holding the file;
// over the network as long as the host has not said otherwise. The people store keeps it;
// the screens below it read it here.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useRightsStore = defineStore('rights', () => {
  const administers = ref(true)
  return { administers }
})
