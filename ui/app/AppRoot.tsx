// The top view: loading, then the login screen or the signed-in views. It observes the
// session store (sign-in, sign-out and refresh happen there), owns the user-menu and
// update-centre flags, and runs the signed-in lifecycle (visibility events, close
// requests, automatic update check) once per token record.
import { observer } from 'mobx-react-lite';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getCurrentWindow } from '../shell';
import { LoginScreen } from '../session/LoginScreen';
import type { AuthTokens } from '../api/tokens';
import { trackEvent } from '../session/usage';
import { UpdateCenter } from '../updates/UpdateCenter';
import { AutoUpdateChecks } from '../updates/updater';
import { AppErrorBoundary } from './ErrorBoundary';
import { MainView } from './MainView';
import { useRootStore } from './RootStore';

export const VISIBILITY_CHECK_MS = 1000;

export interface AppRootProps {
  /** Reload used by the error boundary's "Reload" button. */
  onReload?: () => void;
}

export const AppRoot = observer(function AppRoot({ onReload }: AppRootProps) {
  const rootStore = useRootStore();
  const { session } = rootStore;
  const tokens = session.tokens;
  const [isUserMenuOpen, setUserMenuOpen] = useState(false);
  const [isUpdateCenterOpen, setUpdateCenterOpen] = useState(false);
  const userMenuRef = useRef<HTMLDivElement | null>(null);
  const signedIn = useRef(false);
  // The pending automatic update checks: cleared on sign-out and on unmount.
  const [autoUpdates] = useState(() => new AutoUpdateChecks());
  const cancelAutoUpdates = useCallback(() => autoUpdates.cancelAll(), [autoUpdates]);
  signedIn.current = tokens !== null;

  const handleLogin = useCallback(
    (record: AuthTokens) => {
      rootStore.signIn(record);
      setUserMenuOpen(false);
    },
    [rootStore],
  );

  const handleLogout = useCallback(() => rootStore.signOut(), [rootStore]);

  // Whatever ended the session (logout or an expiry in a request), the menus close and
  // the pending automatic update checks go.
  const signedInNow = tokens !== null;
  useEffect(() => {
    if (signedInNow) return;
    cancelAutoUpdates();
    setUserMenuOpen(false);
    setUpdateCenterOpen(false);
  }, [signedInNow, cancelAutoUpdates]);

  useEffect(() => cancelAutoUpdates, [cancelAutoUpdates]);

  // Mount: read the stored session, close the user menu whenever the window loses focus.
  useEffect(() => {
    session.restore();
    const appWindow = getCurrentWindow();
    const offBlur = appWindow.onBlur(() => setUserMenuOpen(false));
    // The tray menu's "Check for Updates…": the host shows the window, the page the centre.
    const offCheck = appWindow.onCheckForUpdates(() => {
      if (signedIn.current) setUpdateCenterOpen(true);
    });
    return () => {
      offBlur();
      offCheck();
    };
  }, [session]);

  // A press outside the user menu closes it.
  useEffect(() => {
    const onPress = (event: Event) => {
      const menu = userMenuRef.current;
      if (!signedIn.current || !menu) return;
      if (event.target instanceof Node && menu.contains(event.target)) return;
      setUserMenuOpen(false);
    };
    // Capture phase: a row's swipe handling stops presses from bubbling.
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('touchstart', onPress, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('touchstart', onPress, true);
    };
  }, []);

  // Signed-in lifecycle: one run per token record.
  useEffect(() => {
    if (!tokens) return;
    const appWindow = getCurrentWindow();
    autoUpdates.schedule();
    let active = true;
    let seenVisible = false;
    // One poll a second for as long as the user is signed in: an answer that changes
    // nothing does nothing (no state, no render, no log).
    const onAnswer = (visible: boolean) => {
      if (!active || visible === seenVisible) return;
      seenVisible = visible;
      void trackEvent(visible ? 'app_open' : 'app_close');
    };
    const onError = (error: unknown) => console.debug('Error checking window visibility:', error);
    const check = () => appWindow.isVisible().then(onAnswer, onError);
    void check();
    const timer = setInterval(() => void check(), VISIBILITY_CHECK_MS);
    const offClose = appWindow.onCloseRequested(() => {
      void trackEvent('app_close');
    });
    return () => {
      active = false;
      clearInterval(timer);
      offClose();
    };
  }, [tokens, autoUpdates]);

  if (!session.restored) {
    return (
      <div className="app-loading">
        <div className="loading-spinner">Loading...</div>
      </div>
    );
  }

  if (!tokens) return <LoginScreen onLogin={handleLogin} />;

  return (
    <AppErrorBoundary onReload={onReload}>
      <MainView
        onLogout={handleLogout}
        onCheckForUpdates={() => setUpdateCenterOpen(true)}
        isUserMenuOpen={isUserMenuOpen}
        onUserMenuToggle={() => setUserMenuOpen((open) => !open)}
        userMenuRef={userMenuRef}
      />
      <UpdateCenter isOpen={isUpdateCenterOpen} onClose={() => setUpdateCenterOpen(false)} />
    </AppErrorBoundary>
  );
});
