// Inter, for the Latin range only, where the platform's own UI font is missing (other scripts and
// the rest fall back to the system's fonts). It is added only once the page has shown itself, so
// that its file never holds up the first paint or the page's scripts: until then, and wherever
// it cannot load, the text uses the next font of the stack.
import interLatin from "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url";

const FAMILY = "Inter Variable";
const LATIN_RANGE =
  "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, " +
  "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD";

let added = false;

/** Adds the app's font face to the document (once). */
export function addAppFonts(doc: Document = document): void {
  if (added || typeof FontFace === "undefined" || !doc.fonts) return;
  added = true;
  const face = new FontFace(FAMILY, `url("${interLatin}") format("woff2-variations")`, {
    style: "normal",
    weight: "100 900",
    display: "swap",
    unicodeRange: LATIN_RANGE,
  });
  doc.fonts.add(face);
}

/** Adds the font after the page's load event and its next frame. */
export function addAppFontsAfterLoad(win: Window = window): void {
  const later = () => win.requestAnimationFrame(() => win.setTimeout(() => addAppFonts(win.document), 0));
  if (win.document.readyState === "complete") later();
  else win.addEventListener("load", later, { once: true });
}
