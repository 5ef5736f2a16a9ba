// @vitest-environment node
// One word per concept in each language: a glossary beside the catalogues names the word to
// use and the variants ruled out, and every text of both catalogue trees keeps to it.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { languages } from '../src/i18n/languages'
import { interfaceTexts, valuesTexts } from './catalogue_texts'

type Entry = { use: string[]; avoid: string[]; except?: Record<string, string> }

const root = join(__dirname, '../src')
const concepts = [
  'record', 'field', 'table', 'find', 'report', 'form', 'join', 'summary', 'restore', 'defaultValue', 'save', 'step', 'macro', 'test', 'pin', 'grid', 'app',
  'import', 'backup', 'share', 'pair', 'fingerprint', 'computer', 'host', 'role', 'identity', 'sidePanel',
]

const glossaryPath = (language: string) => join(root, 'i18n', 'glossary', `${language}.json`)

/** Where `word` stands in `text` as the start of a word (any ending follows), ignoring case;
 *  a word written with a closing `$` only as a whole word (`app$` is not in "Approach"); a
 *  language written without spaces matches anywhere. A placeholder such as {app} is no word,
 *  nor one the text shows to be typed ({'{'}field{'}'}). */
function finds(language: string, word: string, text: string): boolean {
  const words = text.replace(/\{'([^']*)'\}/g, '$1').replace(/\{[^{}]*\}/g, ' ')
  const whole = word.endsWith('$')
  const bare = whole ? word.slice(0, -1) : word
  if (language === 'ja') return words.includes(bare)
  const escaped = bare.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  return new RegExp(`(?<!\\p{L})${escaped}${whole ? '(?!\\p{L})' : ''}`, 'iu').test(words)
}

describe('the two catalogue trees', () => {
  it.each(languages)('%s defines no key in both the interface and the values catalogue', (language) => {
    const values = valuesTexts(language)
    expect([...interfaceTexts(language).keys()].filter((key) => values.has(key))).toEqual([])
  })
})

describe('the glossary', () => {
  it('matches a ruled-out word at the start of a word only, in any case', () => {
    expect(finds('fr', 'enregistrement', 'Deux Enregistrements trouvés')).toBe(true)
    expect(finds('fr', 'fiche', 'Une affiche')).toBe(false)
    expect(finds('de', 'Satz', 'Datensatz')).toBe(false)
    expect(finds('el', 'εγγραφ', 'Νέα εγγραφή')).toBe(true)
    expect(finds('ja', '結合', 'テーブルの結合')).toBe(true)
  })

  it.each([
    ['a whole word', 'es', 'app$', 'Dar acceso a una app…', true],
    ['a whole word, not the start of a longer one', 'es', 'app$', 'Archivos de Approach', false],
    ['a whole word in any case', 'it', 'test$', 'Il Test della macro', true],
    ['a whole word, not another word it begins', 'it', 'test$', 'Metti il testo qui', false],
    ['not inside a placeholder', 'es', 'app$', '«{app}» se guardó como plantilla', false],
    ['not inside a literal brace', 'fr', 'field', "Mettez {'{'}field{'}'} dans le texte", false],
    ['beside a placeholder', 'fr', 'condition', 'La condition «{when}»', true],
    ['a whole word in Japanese', 'ja', 'アプリ$', 'アプリを作成', true],
  ])('matches %s', (_, language, word, text, found) => {
    expect(finds(language, word, text)).toBe(found)
  })

  const present = languages.filter((language) => existsSync(glossaryPath(language)))

  it('has a glossary for every language, English too', () => {
    expect(present).toEqual([...languages])
  })

  it.each(present)('%s names a word to use for every concept, and uses each somewhere', (language) => {
    const glossary = JSON.parse(readFileSync(glossaryPath(language), 'utf8')) as Record<string, Entry>
    expect(Object.keys(glossary).sort()).toEqual([...concepts].sort())
    const texts = [...interfaceTexts(language).values(), ...valuesTexts(language).values()]
    const unused = Object.entries(glossary).flatMap(([concept, entry]) => {
      expect(entry.use.length, concept).toBeGreaterThan(0)
      return entry.use.filter((word) => !texts.some((text) => finds(language, word, text))).map((word) => `${concept}: ${word}`)
    })
    expect(unused).toEqual([])
  })

  it.each(present)('%s uses none of the variants its glossary rules out', (language) => {
    const glossary = JSON.parse(readFileSync(glossaryPath(language), 'utf8')) as Record<string, Entry>
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    const strays: string[] = []
    for (const [concept, entry] of Object.entries(glossary))
      for (const word of entry.avoid)
        for (const [key, text] of texts)
          if (!(key in (entry.except ?? {})) && finds(language, word, text)) strays.push(`${concept} “${word}” in ${key}: ${text}`)
    expect(strays).toEqual([])
  })
})

// English idioms once copied word for word, and words a language had for the same thing twice:
// none may come back, in either catalogue tree.
describe('the calques', () => {
  const calques: [string, string][] = [
    ['en', 'snapshot'],
    ['en', 'machine'],
    ['en', 'last thing a press does'],
    ['en', 'has a panel on it'],
    ['en', 'reads through it'],
    ['en', 'from the moment the record exists'],
    ['en', 'nothing in it changes'],
    ['en', 'no two alike'],
    ['en', 'a message is words'],
    ['en', 'one page per record on a form'],
    ['en', 'come wanting'],
    ['en', 'match on, field'],
    ['en', 'still reaches what it should'],
    ['en', 'throw away'],
    ['en', 'throw them away'],
    ['en', 'let go of'],
    ['en', 'let this change go'],
    ['en', 'desk sees'],
    ['en', 'own desk'],
    ['en', 'table designer'],
    ['en', 'newer build'],
    ['en', 'latest build'],
    ['en', 'let back in'],
    ['en', 'no column goes into'],
    ['en', 'goes into it'],
    ['en', 'take them with it'],
    ['en', 'take it with it'],
    ['en', 'the words of the app'],
    ['en', 'left off, the rows'],
    ['en', 'keep as a new summary'],
    ['en', 'this summary was kept'],
    ['en', 'the backup from {'],
    ['ja', '自分の席'],
    ['ja', '新しいビルド'],
    ['ja', '最新のビルド'],
    ['el', 'δική σας θέση'],
    ['de', 'hat viele in'],
    ['de', 'eine andere Datei hier'],
    ['de', 'viele in {other}'],
    ['de', 'hält den Import auf'],
    ['de', 'Import auf.'],
    ['de', 'keine Spalte kommt hinein'],
    ['de', 'Adresse angekündigt'],
    ['de', 'Schnappsch'],
    ['de', 'Rechner'],
    ['de', 'Host-Computer'],
    ['de', 'im neuen Typ'],
    ['de', 'trägt den Stil'],
    ['de', 'Stile trägt'],
    ['de', 'Hervorhebung tragen'],
    ['de', 'was ein Klick tut'],
    ['de', 'keine zwei gleich'],
    ['de', 'muss eines von'],
    ['de', 'aus Worten'],
    ['de', 'viele zu viele'],
    ['de', 'dann geht es'],
    ['el', 'τίποτα μετά δεν το κλείνει'],
    ['el', 'να μπορεί να έχει πολλές'],
    ['el', 'δεν εισήχθη κάθε'],
    ['el', 'περνά έναν έλεγχο'],
    ['el', 'άλλο αρχείο εδώ'],
    ['el', 'μένει έξω'],
    ['el', 'απαντά στη διεύθυνση'],
    ['el', 'δεν μπορεί να κληθεί'],
    ['el', 'στιγμιότυπ'],
    ['el', 'μηχάνημ'],
    ['el', 'διαμοιρ'],
    ['el', 'στον νέο τύπο'],
    ['el', 'που φορά'],
    ['el', 'το φορά'],
    ['el', 'μήνυμα είναι λέξεις'],
    ['es', 'tiene muchos en'],
    ['es', 'pueda tener muchos'],
    ['es', 'el plan que hizo para él'],
    ['es', 'lo que decía el archivo'],
    ['es', 'lo que dice el archivo'],
    ['es', 'nada después lo cierra'],
    ['es', 'habla el protocolo'],
    ['es', 'ninguna columna va a'],
    ['es', 'esta copia recuerda'],
    ['es', 'dejar fuera'],
    ['es', 'quedará fuera'],
    ['es', 'volver a mirar'],
    ['es', 'archivo de aquí'],
    ['es', 'carpeta de dentro'],
    ['es', 'responde en'],
    ['es', 'instantánea'],
    ['es', 'equipo anfitrión'],
    ['es', 'en el nuevo tipo'],
    ['es', 'relaciona por'],
    ['es', 'lo último que hace una pulsación'],
    ['es', 'tiene un panel sobre'],
    ['es', 'mensaje son palabras'],
    ['es', 'haga coincidir por'],
    ['es', 'hacer coincidir por'],
    ['fr', 'en a plusieurs dans'],
    ['fr', 'puisse en avoir plusieurs'],
    ['fr', 'ligne de ce genre'],
    ['fr', 'plan que vous avez fait pour lui'],
    ['fr', 'ce que disait le fichier'],
    ['fr', 'ce que dit le fichier'],
    ['fr', 'rien après ne le termine'],
    ['fr', 'parle le protocole'],
    ['fr', 'aucune colonne n’y va'],
    ['fr', 'aucune colonne ne va'],
    ['fr', 'répond à l’adresse'],
    ['fr', 'tables arrivent ensemble'],
    ['fr', 'laisser de côté'],
    ['fr', 'laissée de côté'],
    ['fr', 'fichier d’ici'],
    ['fr', 'une courbe'],
    ['fr', 'instantané'],
    ['fr', 'cette machine'],
    ['fr', 'dans le nouveau type'],
    ['fr', 'relie par'],
    ['fr', 'a besoin d’'],
    ['fr', 'porte le style'],
    ['fr', 'peut porter au plus'],
    ['fr', 'que fait un clic'],
    ['fr', 'a un panneau dessus'],
    ['fr', 'pas deux pareils'],
    ['fr', 'ce sont des mots'],
    ['fr', 'faites correspondre sur'],
    ['fr', 'faire correspondre sur'],
    ['it', 'ne ha molti in'],
    ['it', 'averne molti'],
    ['it', 'un Orvanta più vecchio'],
    ['it', 'preparato per lui'],
    ['it', 'ciò che diceva il file'],
    ['it', 'niente dopo lo chiude'],
    ['it', 'guarda di nuovo'],
    ['it', 'un altro file qui'],
    ['it', 'nessuna colonna ci va'],
    ['it', 'nessuna colonna va in'],
    ['it', 'resta fuori'],
    ['it', 'risponde all’indirizzo'],
    ['it', 'tabelle entrano insieme'],
    ['it', 'istantane'],
    ['it', 'computer host'],
    ['it', 'nel nuovo tipo'],
    ['it', 'ha bisogno di'],
    ['it', 'hanno bisogno di'],
    ['it', 'che fa un clic'],
    ['it', 'pannello su di'],
    ['it', 'nessuno uguale'],
    ['it', 'fatto di parole'],
    ['it', 'fai corrispondere su'],
    ['it', 'vengono a cercare'],
    ['ja', '応答するアドレス'],
    ['ja', 'ここにある別のファイル'],
    ['ja', 'スナップショット'],
    ['ja', 'マシン'],
    ['ja', 'これを通して読む'],
    ['ja', 'メッセージは言葉'],
    ['ja', 'ホストのコンピューター'],
    ['ja', 'ホストしているコンピューター'],
    ['pl', 'ma wiele w'],
    ['pl', 'mógł mieć wiele'],
    ['pl', 'folder w środku'],
    ['pl', 'co podawał plik'],
    ['pl', 'nic dalej nie zamyka'],
    ['pl', 'podłącz się do „'],
    ['pl', 'podłączeni teraz'],
    ['pl', 'wybierz chwilę'],
    ['pl', 'nie ogłosił'],
    ['pl', 'kopia pamięta'],
    ['pl', 'odpowiada pod adresem'],
    ['pl', 'migawk'],
    ['pl', 'maszyn'],
    ['pl', 'komputerze hosta'],
    ['pl', 'w nowym typie'],
    ['pl', 'tak-albo-nie'],
    ['pl', 'niezrobion'],
    ['pl', 'robi kliknięcie'],
    ['pl', 'go noszą'],
    ['pl', 'tekst nosi'],
    ['pl', 'komunikat to słowa'],
    ['pt-BR', 'tem vários em'],
    ['pt-BR', 'possa ter vários'],
    ['pt-BR', 'por causa de {count} linha'],
    ['pt-BR', 'plano que você fez para ele'],
    ['pt-BR', 'o que o arquivo dizia'],
    ['pt-BR', 'nada depois o fecha'],
    ['pt-BR', 'fala o protocolo'],
    ['pt-BR', 'outro arquivo daqui'],
    ['pt-BR', 'nenhuma coluna vai para'],
    ['pt-BR', 'backup lembra'],
    ['pt-BR', 'deixar de fora'],
    ['pt-BR', 'ficará de fora'],
    ['pt-BR', 'respondendo em'],
    ['pt-BR', 'instantâneo'],
    ['pt-BR', 'máquina'],
    ['pt-BR', 'computador anfitrião'],
    ['pt-BR', 'no novo tipo'],
    ['pt-BR', 'que um clique faz'],
    ['pt-BR', 'tem um painel nele'],
    ['pt-BR', 'lê por meio'],
    ['pt-BR', 'feita de palavras'],
    ['pt-BR', 'que ela lê'],
  ]

  // Calques that come back inflected or split by other words: the stems of their words, in
  // order within one sentence, with at most a few words between them (a placeholder is a word).
  const calqueWords: [string, string][] = [
    ['en', 'nothing for it start out'],
    ['en', 'who you are is'],
    ['en', 'speaks protocol'],
    ['en', 'test said no$'],
    ['en', 'host closed code'],
    ['en', 'wants to be between'],
    ['en', 'new record starts'],
    ['en', 'with the count in front'],
    ['en', 'rest were not touched'],
    ['en', 'again in the new type'],
    ['en', 'nothing can add another'],
    ['en', 'nothing of them'],
    ['en', 'records cannot be followed'],
    ['en', 'wear$'],
    ['en', 'wears$'],
    ['en', 'worn$'],
    ['en', 'wearing$'],
    ['de', 'keine Spalte geht'],
    ['de', 'zweimal ankomm'],
    ['de', 'kommt zweimal an$'],
    ['de', 'Code geschlossen'],
    ['de', 'kommt auf Papier'],
    ['de', 'bleib außen vor'],
    ['de', 'lass aus$'],
    ['de', 'liest dieses Feld'],
    ['el', 'καμία στήλη πηγαίν'],
    ['el', 'φτάσ δύο φορές'],
    ['el', 'έκλεισε κωδικό'],
    ['el', 'έλεγχος είπε όχι'],
    ['el', 'με σφραγίδα'],
    ['el', 'διαβάζει αυτό το πεδίο'],
    ['el', 'ξεκινά νέα εγγραφή'],
    ['es', 'dej fuera'],
    ['es', 'ninguna columna va a$'],
    ['es', 'lleg dos veces'],
    ['es', 'cerró código'],
    ['es', 'plantilla nombra'],
    ['es', 'condición dijo'],
    ['es', 'va sobre papel'],
    ['es', 'lee este campo'],
    ['es', 'empez registro nuevo'],
    ['es', 'no se tocó'],
    ['fr', 'laiss de côté'],
    ['fr', 'aucune colonne va$'],
    ['fr', 'arriv deux fois'],
    ['fr', 'fermé code'],
    ['fr', 'modèle nomme'],
    ['fr', 'finit sur papier'],
    ['fr', 'emportant avec'],
    ['fr', 'lit ce champ'],
    ['fr', 'fiche commence'],
    ['fr', 'pas été touchées'],
    ['it', 'nessuna colonna va$'],
    ['it', 'arriv due volte'],
    ['it', 'chiuso codice'],
    ['it', 'modello nomina'],
    ['it', 'condizione ha detto'],
    ['it', 'finisce su carta'],
    ['it', 'legge questo campo'],
    ['it', 'inizia nuovo record'],
    ['it', 'stati toccati'],
    ['pl', 'zamknął kod'],
    ['pl', 'trafia na papier'],
    ['pl', 'nie ruszono'],
    ['pl', 'oba pole'],
    ['pl', 'czyta to pole'],
    ['pl', 'dopasowuje po$'],
    ['pt-BR', 'deix de fora'],
    ['pt-BR', 'fica de fora'],
    ['pt-BR', 'nenhuma coluna vai'],
    ['pt-BR', 'cheg duas vezes'],
    ['pt-BR', 'fechou código'],
    ['pt-BR', 'condição disse'],
    ['pt-BR', 'preencheriam ambas'],
    ['pt-BR', 'lê este campo'],
    ['pt-BR', 'registro começa'],
    ['pt-BR', 'foram tocados'],
  ]

  it.each([
    ['inflected and split by a placeholder', 'fr', 'laiss de côté', 'Laissez {column} de côté.', true],
    ['split by words', 'es', 'dej fuera', 'Deje una de ellas fuera.', true],
    ['with words between its own', 'fr', 'aucune colonne va$', 'Aucune colonne du fichier ne va dans {table}', true],
    ['a whole word, not the start of a longer one', 'fr', 'aucune colonne va$', 'Aucune colonne ne valide {table}', false],
    ['too far apart', 'fr', 'laiss de côté', 'Laissez le fichier, puis choisissez ensuite une colonne de côté', false],
    ['across two sentences', 'es', 'dej fuera', 'No lo deje. Fuera de aquí.', false],
    ['across a dash', 'pt-BR', 'registro começa', 'Sem registros — para começar outro', false],
    ['in another order', 'pt-BR', 'deix de fora', 'De fora, deixe assim.', false],
    ['inside a longer word', 'de', 'Code geschlossen', 'Der Barcode wurde geschlossen.', false],
  ])('a calque by words matches %s', (_, language, calque, text, found) => {
    expect(saysCalque(language, calque, text)).toBe(found)
  })

  it.each(languages)('%s has none of its known calques', (language) => {
    const texts = [...interfaceTexts(language), ...valuesTexts(language)]
    const found = [
      ...calques
        .filter(([l]) => l === language)
        .flatMap(([, calque]) => texts.filter(([, text]) => text.toLowerCase().includes(calque.toLowerCase())).map(([key]) => `“${calque}” in ${key}`)),
      ...calqueWords
        .filter(([l]) => l === language)
        .flatMap(([, calque]) => texts.filter(([, text]) => saysCalque(language, calque, text)).map(([key]) => `“${calque}” in ${key}`)),
    ]
    expect(found).toEqual([])
  })
})

/** Whether `text` says `calque`: each of its words, in order, starts a word of one sentence
 *  or dash-set phrase of the text (a word written with a closing `$` is a whole word), at most three words after the
 *  one before it. */
function saysCalque(language: string, calque: string, text: string): boolean {
  const stems = calque.split(' ')
  const sentences = text.replace(/\{'([^']*)'\}/g, '$1').split(/ \| |[.;:!?。；：！？—–]/u)
  return sentences.some((sentence) => {
    const words = sentence.match(/\{\w+\}|[\p{L}\p{M}]+/gu) ?? []
    const fits = (word: string, stem: string) => {
      const whole = stem.endsWith('$')
      const bare = (whole ? stem.slice(0, -1) : stem).toLocaleLowerCase(language)
      const lower = word.toLocaleLowerCase(language)
      return whole ? lower === bare : lower.startsWith(bare)
    }
    const from = (at: number, stem: number): boolean => {
      if (stem === stems.length) return true
      const last = stem === 0 ? words.length - 1 : Math.min(words.length - 1, at + 3)
      for (let i = at; i <= last; i++) if (fits(words[i]!, stems[stem]!) && from(i + 1, stem + 1)) return true
      return false
    }
    return from(0, 0)
  })
}
