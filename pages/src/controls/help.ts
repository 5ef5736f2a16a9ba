// Where the help page is, the catalogue key naming each anchor's topic, and that of the
// words shown in the page for the topics that have them.

export const helpAddress = 'https://orvanta.example/help/'

const special: Record<string, string> = {
  'conditional-formatting': 'help.topic.highlights',
  'sign-ins': 'signins.title',
}

const camel = (anchor: string) => anchor.replace(/-([a-z])/g, (_m, c: string) => c.toUpperCase())

export function topicKey(anchor: string): string {
  return special[anchor] ?? `help.topic.${camel(anchor)}`
}

/** The catalogue key of the words the page itself shows for a topic (not every topic has them). */
export function textKey(anchor: string): string {
  return `help.text.${camel(anchor)}`
}
