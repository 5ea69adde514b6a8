// A model's notes as shown beside its name.

const words = (text: string): string[] => text.toLocaleLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];

/**
 * The notes, unless the name already says every word of them: "Large V3 Turbo" needs no
 * "Large", "Small (English)" no "English". Notes that add a word ("Large, faster") stay whole.
 */
export function notesBesideName(name: string, notes: string | null | undefined): string | null {
  if (!notes || !notes.trim()) return null;
  const named = new Set(words(name));
  return words(notes).every((word) => named.has(word)) ? null : notes;
}
