// The window's first screen, as far as the parts that draw it need to know. A module of its
// own, since the frame and the screens it starts on read it alike.

import { ref } from 'vue'

/** Where the window stands with its first screen: 'drawing' from the frame's set-up until
 *  that screen is drawn or a second has passed without a frame, 'drawn' from then on (and
 *  for a part shown without the frame, in tests). While drawing, the boxes that scroll (the
 *  screen's, the side panel's) do not scroll yet, since a scrolling box is a layer of its own
 *  and the first frame that makes one takes the compositor a good part of the start (each
 *  keeps its scrollbar's room, so nothing moves then); and a sheet of records draws only the
 *  rows the window can show, the rest a moment later. */
export const firstScreen = ref<'drawing' | 'drawn'>('drawn')
