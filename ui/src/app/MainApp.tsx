// The main window's application: the hash routes. The screens themselves come later; each route
// shows a placeholder with its pane header defaults.
import { HashRouter, Navigate, Outlet, Route, Routes, useLocation } from "react-router-dom";

import { navEntry, routeKeyForPath, type NavKey } from "../navigation";

function ScreenPlaceholder({ screen }: { screen: NavKey }) {
  const entry = navEntry(screen);
  return (
    <section data-screen={screen}>
      <h1>{entry.paneTitle}</h1>
      <p>{entry.paneSubtitle}</p>
    </section>
  );
}

function AppFrame() {
  const location = useLocation();
  return (
    <div className="app-frame" data-route-key={routeKeyForPath(location.pathname)}>
      <Outlet />
    </div>
  );
}

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<AppFrame />}>
        <Route index element={<Navigate to="/settings" replace />} />
        <Route path="settings" element={<ScreenPlaceholder screen="settings" />} />
        <Route path="hotkeys" element={<Navigate to="/settings?section=hotkeys" replace />} />
        <Route path="history" element={<ScreenPlaceholder screen="history" />} />
        <Route path="dictionary" element={<ScreenPlaceholder screen="dictionary" />} />
        <Route path="diagnostics" element={<ScreenPlaceholder screen="diagnostics" />} />
        <Route path="models" element={<ScreenPlaceholder screen="models" />} />
        <Route path="integrations" element={<Navigate to="/settings" replace />} />
        <Route path="assistant" element={<ScreenPlaceholder screen="assistant" />} />
        <Route path="whisper" element={<Navigate to="/models" replace />} />
      </Route>
    </Routes>
  );
}

export function MainApp() {
  return (
    <HashRouter>
      <AppRoutes />
    </HashRouter>
  );
}
