import { Navigate, Route, Routes } from "react-router-dom";

import { ComponentGallery } from "../dev/ComponentGallery";
import { AssistantPage } from "../assistant/AssistantPage";
import { DiagnosticsPage } from "../diagnostics/DiagnosticsPage";
import { DictionaryPage } from "../dictionary/DictionaryPage";
import { HistoryPage } from "../history/HistoryPage";
import { ModelsPage } from "../models/ModelsPage";
import { SettingsPage } from "../settings/SettingsPage";

import { AppLayout } from "./AppLayout";
import { NotFoundPane } from "./NotFoundPane";

/** The hash routes; every route renders inside the app layout. */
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
        {import.meta.env.DEV && <Route path="__gallery" element={<ComponentGallery />} />}
        <Route path="*" element={<NotFoundPane />} />
      </Route>
    </Routes>
  );
}
