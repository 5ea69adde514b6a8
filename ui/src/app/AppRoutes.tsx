import { lazy, Suspense } from "react";
import { Navigate, Route, Routes } from "react-router-dom";

import { AppLayout } from "./AppLayout";
import { NotFoundPane } from "./NotFoundPane";
import { SCREENS } from "./screens";

// Development only: the production build leaves the gallery out.
const ComponentGallery = import.meta.env.DEV
  ? lazy(() => import("../dev/ComponentGallery").then((m) => ({ default: m.ComponentGallery })))
  : () => null;
const { settings: SettingsPage, history: HistoryPage, dictionary: DictionaryPage, diagnostics: DiagnosticsPage,
  models: ModelsPage, assistant: AssistantPage } = SCREENS;

/** The hash routes; every route renders inside the app layout, each screen from its own chunk. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<AppLayout />}>
        <Route index element={<Navigate to="/settings" replace />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="hotkeys" element={<Navigate to="/settings?section=hotkeys" replace />} />
        <Route path="history" element={<HistoryPage />} />
        <Route path="dictionary" element={<DictionaryPage />} />
        <Route path="diagnostics" element={<DiagnosticsPage />} />
        <Route path="models" element={<ModelsPage />} />
        <Route path="integrations" element={<Navigate to="/settings" replace />} />
        <Route path="assistant" element={<AssistantPage />} />
        <Route path="whisper" element={<Navigate to="/models" replace />} />
        {import.meta.env.DEV && (
          <Route
            path="__gallery"
            element={
              <Suspense fallback={null}>
                <ComponentGallery />
              </Suspense>
            }
          />
        )}
        <Route path="*" element={<NotFoundPane />} />
      </Route>
    </Routes>
  );
}
