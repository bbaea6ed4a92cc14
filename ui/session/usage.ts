// Usage events: fire-and-forget posts that never fail their caller.
import { settings } from '../settings';
import { loadTokens } from '../api/tokens';

export type TabId = 'timezones' | 'holidays' | 'dst' | 'anniversaries' | 'birthdays';

export type UsageEventName =
  | 'app_login'
  | 'app_open'
  | 'app_close'
  | 'app_user_menu_refresh_workspace'
  | 'app_user_menu_exit_workspace'
  | 'app_user_menu_open_website'
  | 'app_user_menu_check_updates'
  | 'app_user_menu_logout'
  | `app_tab_switch_${TabId}`
  | 'app_filter_time_toggle'
  | 'app_view_mode_switch_clock'
  | 'app_view_mode_switch_chart';

/**
 * Posts a usage event with the stored access token. Without a usable token
 * nothing is sent. No refresh, no retry; failures go to the debug console.
 */
export async function trackEvent(name: UsageEventName): Promise<void> {
  let accessToken: string | undefined;
  try {
    accessToken = loadTokens()?.access_token;
  } catch {
    return;
  }
  if (!accessToken) return;
  try {
    const response = await fetch(`${settings.apiOrigin}/api/auth/device-approval/track-event/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      body: JSON.stringify({ event_name: name }),
    });
    if (!response.ok) console.debug(`Failed to track event "${name}": ${response.statusText}`);
  } catch (error) {
    console.debug(`Error tracking event "${name}":`, error);
  }
}
