import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { trackPageVisibility } from './app/pageVisibility';
import { RootStore, RootStoreContext } from './app/RootStore';
import { startErrorReporting } from './reporting';
import { hasHost } from './shell';
import './style/index.css';

startErrorReporting();
trackPageVisibility();

const rootStore = new RootStore();
// In a browser the runtime's zone is the machine's; inside the app the host's is followed.
rootStore.machine.start({ followZone: hasHost() });
const container = document.getElementById('root');
if (!container) throw new Error('Element "root" not found');

createRoot(container).render(
  <RootStoreContext.Provider value={rootStore}>
    <AppRoot />
  </RootStoreContext.Provider>,
);
