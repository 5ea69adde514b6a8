import { Navigate, Route, Routes } from "react-router-dom";

import { ComponentGallery } from "../dev/ComponentGallery";
import { SettingsPage } from "../settings/SettingsPage";

import { AppLayout } from "./AppLayout";
import { NotFoundPane } from "./NotFoundPane";
import { ScreenPlaceholder } from "./ScreenPlaceholder";

/** The hash routes; every route renders inside the app layout. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<AppLayout />}>
        <Route index element={<Navigate to="/settings" replace />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="hotkeys" element={<Navigate to="/settings?section=hotkeys" replace />} />
        <Route path="history" element={<ScreenPlaceholder screen="history" />} />
        <Route path="dictionary" element={<ScreenPlaceholder screen="dictionary" />} />
        <Route path="diagnostics" element={<ScreenPlaceholder screen="diagnostics" />} />
        <Route path="models" element={<ScreenPlaceholder screen="models" />} />
        <Route path="integrations" element={<Navigate to="/settings" replace />} />
        <Route path="assistant" element={<ScreenPlaceholder screen="assistant" />} />
        <Route path="whisper" element={<Navigate to="/models" replace />} />
        {import.meta.env.DEV && <Route path="__gallery" element={<ComponentGallery />} />}
        <Route path="*" element={<NotFoundPane />} />
      </Route>
    </Routes>
  );
}
