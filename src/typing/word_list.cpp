// The 696 test words, in their stored order; the order is part of the data
// (the ij pair is written as Y, and SNEDE stands before SINUS).
#include "typing/word_list.h"

#include <array>
#include <string_view>

namespace toetsrap {

namespace {

// Keeps the test words as compile-time constants and copies them, on request, into the typing
// state. The table is private to this unit, so loadWordList is the one way its contents get out.
// The copy moves from a table counted from 0 to entries counted from 1: AAPJE is element 0 here
// and entry 1 there, and ZYWEG is element 695 and entry 696. The array's size comes from
// kStoredWords, not from the rows below: one word too many does not compile, but one too few does,
// and leaves an empty view at the end.
constexpr std::array<std::string_view, kStoredWords> kStoredWordList = {
    "AAPJE", "AARDE", "ABUIS", "ACUUT", "ADDER", "AFGOD", "AFRIT", "AFVAL", "AFWAS", "AGENT",
    "AKKER", "AKTIE", "ALARM", "ALBUM", "ALDUS", "ALGEN", "ALLEN", "ALLES", "AMPUL", "ANGEL",
    "ANGST", "ANIMO", "ANJER", "ANKER", "APART", "APPEL", "APRIL", "AREND", "AROMA", "ASBAK",
    "ASIEL", "ASTER", "ATLAS", "ATOOM", "AVOND", "BAARD", "BACIL", "BAJES", "BAKEN", "BAKJE",
    "BALIE", "BANJO", "BARET", "BASIS", "BATEN", "BEELD", "BEEST", "BEIGE", "BEKAF", "BEKER",
    "BELEG", "BETON", "BEURS", "BEURT", "BEVER", "BEZEM", "BEZIG", "BIELS", "BINGO", "BLAAR",
    "BLAAS", "BLANK", "BLAUW", "BLEEK", "BLIND", "BLITS", "BLOED", "BLOEI", "BLOND", "BLOOT",
    "BODEM", "BONUS", "BOORD", "BOREN", "BORST", "BOTER", "BOXER", "BRAAF", "BRAND", "BREED",
    "BREUK", "BRIEF", "BROEK", "BROER", "BRONS", "BROOD", "BRUID", "BRUIN", "BRUTO", "BUSTE",
    "BYLES", "BYTEN", "BYZIN", "CIRCA", "CITER", "CLOWN", "DADER", "DAGEN", "DALEN", "DATUM",
    "DEBAT", "DEKEN", "DICHT", "DIEET", "DINER", "DIVAN", "DORST", "DOZYN", "DRAAD", "DRAAI",
    "DRAAK", "DRANK", "DREUN", "DRIFT", "DROOM", "DRUGS", "DRUIF", "DUITS", "DUPLO", "DWAAS",
    "DWANG", "DWARS", "DWEIL", "DWERG", "EDELE", "EERST", "EIKEL", "EINDE", "EISEN", "ELAND",
    "ELITE", "EMMER", "ENGEL", "ENKEL", "ERNST", "ETAGE", "ETHER", "ETTER", "EXTRA", "FABEL",
    "FAKIR", "FALEN", "FARAO", "FEEST", "FIETS", "FIRMA", "FLANK", "FLAUW", "FLINK", "FRAAI",
    "FRANS", "FRUIT", "FUSIE", "GAPEN", "GAREN", "GAZON", "GEBAK", "GEDAG", "GEEST", "GEEUW",
    "GERST", "GETAL", "GEVAL", "GEVEL", "GEZAG", "GEZIN", "GILDE", "GINDS", "GLANS", "GLIMP",
    "GLOBE", "GODIN", "GRAAN", "GRAAT", "GRENS", "GRIEP", "GRIND", "GROEN", "GROEP", "GROET",
    "GROND", "GROOT", "GRYNS", "GUNST", "HAAKS", "HAARD", "HAAST", "HALLO", "HAREM", "HARIG",
    "HAVEN", "HECHT", "HELFT", "HEMEL", "HEVIG", "HITTE", "HOFJE", "HOKJE", "HOLTE", "HOOFD",
    "HOORN", "HOPEN", "HOREN", "HOTEL", "HUMOR", "HUREN", "HUTJE", "HYGEN", "IEDER", "IMAGO",
    "IMKER", "INDEX", "INKYK", "INLEG", "INRIT", "INTRO", "ISLAM", "IVOOR", "JACHT", "JAGER",
    "JAPAN", "JAPON", "JARIG", "JEUGD", "JOKER", "JOLIG", "JUIST", "KAARS", "KAART", "KABEL",
    "KADER", "KAPEL", "KARAF", "KARIG", "KATER", "KEREL", "KERST", "KETEL", "KEUZE", "KLAAR",
    "KLANK", "KLANT", "KLEDY", "KLEED", "KLEIN", "KLETS", "KLEUR", "KLIER", "KLOMP", "KLONT",
    "KLOOF", "KLUIS", "KLUIT", "KLUNS", "KNAAK", "KNAAP", "KNEUS", "KNOOP", "KNOTS", "KOERS",
    "KOEST", "KOETS", "KOGEL", "KOKOS", "KOMEN", "KOMMA", "KOORD", "KOPEN", "KOPER", "KOPIE",
    "KOPJE", "KOREA", "KOREN", "KORST", "KORTE", "KRAAG", "KRAAI", "KRAAM", "KRAAN", "KRAMP",
    "KRANS", "KRANT", "KREET", "KRENG", "KREUN", "KROEG", "KROON", "KRUID", "KRUIT", "KUBUS",
    "KUDDE", "KWAAD", "KWARK", "KWART", "KWAST", "KWIEK", "LAARS", "LABEL", "LAGER", "LAKEI",
    "LAKEN", "LAMEL", "LARIE", "LASSO", "LATER", "LEEUW", "LEGER", "LELIE", "LENTE", "LEPEL",
    "LEVEN", "LEVER", "LICHT", "LOKET", "LOPER", "LOTEN", "LOTTO", "LUCHT", "LUIER", "LYKEN",
    "LYNEN", "MAAGD", "MAAND", "MAART", "MACHT", "MAGER", "MAGIE", "MALEN", "MALTA", "MANCO",
    "MANIE", "MARGE", "MARKT", "MATIG", "METER", "METRO", "MODEL", "MOGEN", "MOKER", "MOKKA",
    "MOLEN", "MOORD", "MOTIE", "MOTOR", "MOTTO", "NAALD", "NACHT", "NADAT", "NADER", "NAGEL",
    "NAVEL", "NEGEN", "NERTS", "NETTO", "NEVEL", "NICHT", "NIETS", "NIEUW", "NOBEL", "NODIG",
    "NOOIT", "NOORD", "NOREN", "NYDIG", "NYLON", "OEVER", "OKSEL", "OMZET", "ONDER", "ONRYP",
    "ONWYS", "OOGJE", "OPDAT", "OPEEN", "OPERA", "OPPAS", "OPTIE", "OPZET", "ORDER", "OTTER",
    "OVAAL", "PAARD", "PAARS", "PAKJE", "PANEL", "PAREL", "PARTY", "PASTA", "PATER", "PEGEL",
    "PIAMA", "PIANO", "PINDA", "PISTE", "PITJE", "PLANK", "PLANT", "PLEIN", "PLINT", "PLOEG",
    "PLONS", "PLUIM", "POETS", "POKER", "POLEN", "POLIO", "POLIS", "POTIG", "POVER", "PRIEM",
    "PRIMA", "PRINS", "PROEF", "PROZA", "PRUIK", "PRUIM", "PSALM", "PUBER", "PUIST", "PUPIL",
    "PUTJE", "PYLER", "RADEN", "RADIO", "RADYS", "RAFEL", "RAKET", "RAMEN", "RANCH", "RATEL",
    "RATIO", "REBEL", "RECHT", "REEDS", "REEKS", "REGEL", "REGEN", "REGIE", "REGIO", "REPEN",
    "REUMA", "RIANT", "RIBBE", "RIOOL", "RITME", "ROBOT", "RODEO", "ROEST", "ROGGE", "ROKEN",
    "ROKER", "ROKJE", "ROMAN", "RONDE", "ROVER", "ROZYN", "RUINE", "RUZIE", "RYDEN", "RYLES",
    "RYMEN", "RYWEG", "SABEL", "SALTO", "SAMBA", "SAMEN", "SATYN", "SAUNA", "SCENE", "SCHAP",
    "SCHAT", "SCHEL", "SCHEP", "SCHIK", "SCHIL", "SCHIP", "SCHOK", "SCHOL", "SCHOP", "SCHOR",
    "SCHOT", "SCHYF", "SCORE", "SEKTE", "SERIE", "SERRE", "SFEER", "SFINX", "SHIRT", "SINDS",
    "SJAAL", "SJEIK", "SLAAF", "SLAAG", "SLAAN", "SLAAP", "SLANG", "SLANK", "SLEDE", "SLEEP",
    "SLEUF", "SLEUR", "SLOEP", "SLOOM", "SLOOP", "SLOOT", "SLUIK", "SLUIS", "SLURF", "SLURP",
    "SMAAD", "SMAAK", "SMART", "SMEER", "SMELT", "SMOEL", "SMOES", "SMOOR", "SNAAR", "SNACK",
    "SNARS", "SNAUW", "SNEDE", "SINUS", "SNOEK", "SNOEP", "SNOER", "SNOES", "SNOET", "SNUIF",
    "SNUIT", "SOBER", "SOORT", "SPAAK", "SPAAN", "SPADE", "SPALK", "SPEER", "SPELD", "SPIER",
    "SPITS", "SPLIT", "SPOED", "SPONS", "SPOOK", "SPOOR", "SPORT", "SPRAY", "SPREI", "SPUIT",
    "STAAF", "STAAK", "STAAL", "STAAN", "STAAR", "STAGE", "STAMP", "STAND", "STANG", "STANK",
    "START", "STEEG", "STEEK", "STEEL", "STEEN", "STEIL", "STELT", "STERK", "STEUN", "STIER",
    "STIPT", "STOEP", "STOLA", "STORM", "STRAM", "STRIK", "STRIP", "STROP", "STROT", "STRYD",
    "STUIP", "STUNT", "STUUR", "SUPER", "TAART", "TABAK", "TABEL", "TABOE", "TAFEL", "TAKEL",
    "TAKEN", "TALEN", "TANGO", "TANTE", "TAPYT", "TARRA", "TEGEN", "TEKEN", "TEKST", "TENZY",
    "THANS", "THEMA", "THUIS", "TIKJE", "TIRAN", "TITEL", "TOAST", "TOBBE", "TOCHT", "TONEN",
    "TOOST", "TOSTI", "TRAAG", "TRAAN", "TREIN", "TREMA", "TROEF", "TROEP", "TROTS", "TRUCK",
    "TUMOR", "TUREN", "TYGER", "UITEN", "ULTRA", "UNIEK", "URINE", "VADER", "VAKJE", "VAREN",
    "VECHT", "VERTE", "VETER", "VIRUS", "VISIE", "VISUM", "VLEES", "VLERK", "VLEUG", "VLIEG",
    "VLIES", "VLOED", "VLOEK", "VLOER", "VLOOT", "VOCHT", "VOGEL", "VORIG", "VORST", "VROEG",
    "VROUW", "VUIST", "VURIG", "WACHT", "WAFEL", "WAGEN", "WAGON", "WAKEN", "WAPEN", "WASEM",
    "WATER", "WAZIG", "WEGEN", "WETEN", "WEZEN", "WILDE", "WINST", "WODKA", "WOEST", "WOORD",
    "WORST", "WREED", "WYFJE", "WYKEN", "WYSJE", "WYZEN", "ZACHT", "ZADEL", "ZALIG", "ZEGEL",
    "ZEKER", "ZETEL", "ZEVEN", "ZICHT", "ZIEZO", "ZITJE", "ZODAT", "ZODRA", "ZOMER", "ZONDE",
    "ZOVER", "ZUSJE", "ZWAAR", "ZWART", "ZWERM", "ZYWEG",
};

}  // namespace

// Fills wordList in one pass, pairing each destination entry with the stored word one position
// lower. Every entry from 1 to kStoredWords is overwritten, whatever it held, so a second call
// gives the same list again. Entry 0 is left as it was, and so is all other state in typing.
// wordList needs room for index kStoredWords, that is at least 697 entries for 696 words. A word's
// entry number is simply its place in the table above, so inserting a word in the middle shifts
// the number of each word after it.
void loadWordList(TypingState& typing) {
  // The source index starts at 0 and runs one behind k throughout: at k = 11 it is 10, which is
  // AKKER, the first word of the table's second row. It must be advanced once per pass, or the two
  // numberings drift apart.
  std::size_t readPosition = 0;
  // The bound is inclusive because entries count from 1: k = 696 is the last pass, reading element
  // 695. With < the last word, ZYWEG, would never be copied; starting at 0 while keeping <= would
  // read one element past the end of the table.
  for (std::size_t k = 1; k <= kStoredWords; ++k) {
    // Building a std::string copies the five letters out of the read-only literal, so an entry can
    // later be changed without touching the table. The index is not promised to be checked by
    // operator[], so staying inside the table rests on the loop bounds alone.
    typing.wordList[k] = std::string(kStoredWordList[readPosition]);
    // Leaves the index at k for the next pass; after the last one it equals kStoredWords and is
    // not used again.
    ++readPosition;
  }
}

}  // namespace toetsrap
