// Placeholder for the update-centre overlay: the app root already owns its
// open flag and draws it after the main view; the overlay itself draws nothing
// yet.
export interface UpdateCenterProps {
  isOpen: boolean;
  onClose: () => void;
}

export function UpdateCenter(_props: UpdateCenterProps) {
  return null;
}
