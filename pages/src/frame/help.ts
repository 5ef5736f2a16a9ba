// Where the help page is, and the catalogue key naming each anchor's topic.

export const helpAddress = 'https://orvanta.example/help/'

const special: Record<string, string> = {
  'conditional-formatting': 'help.topic.highlights',
  'sign-ins': 'signins.title',
}

export function topicKey(anchor: string): string {
  return special[anchor] ?? `help.topic.${anchor.replace(/-([a-z])/g, (_m, c: string) => c.toUpperCase())}`
}
