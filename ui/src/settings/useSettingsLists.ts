import { useEffect, useState } from "react";

import { core } from "../core/requests";
import type { AudioInputDevice, CatalogModel } from "../core/types";
import { useMountedRef } from "../hooks/useMountedRef";

export interface SettingsLists {
  devices: AudioInputDevice[];
  whisper: CatalogModel[];
  parakeet: CatalogModel[];
  qwen: CatalogModel[];
}

/** The input devices and the three model catalogues, loaded together on mount; failures ignored. */
export function useSettingsLists(): SettingsLists {
  const mounted = useMountedRef();
  const [lists, setLists] = useState<SettingsLists>({ devices: [], whisper: [], parakeet: [], qwen: [] });
  useEffect(() => {
    const load = <K extends keyof SettingsLists>(key: K, request: () => Promise<SettingsLists[K]>) => {
      request().then(
        (items) => {
          if (mounted.current && Array.isArray(items)) setLists((current) => ({ ...current, [key]: items }));
        },
        () => undefined,
      );
    };
    load("devices", core.getAudioInputDevices);
    load("whisper", core.getWhisperModels);
    load("parakeet", core.getParakeetModels);
    load("qwen", core.getQwenModels);
  }, [mounted]);
  return lists;
}
