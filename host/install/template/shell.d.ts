// The page side of Corvel's native bridge (www/shell.js), for an editor and for `tsc`: every
// service and action the app's plugins take, with their arguments and answers. The reference is
// docs/page-reference.md in Corvel's sources.

/** Options of LocalNotification.addNotification and queueNotification. */
interface ShellNotificationOptions {
  /** The banner's text. */
  message?: string;
  /** The app icon's badge once the notification shows (a number, or text that starts with one). */
  badge?: number | string;
  /** 0 (or absent): a sound plays as it shows. */
  soundCon?: number | string;
  /** 0 (or absent): the device vibrates as it shows; the text "10" asks for the share sheet. */
  shockCon?: number | string;
}

/** addNotification's options that open the share sheet instead of a notification. */
interface ShellShareOptions {
  shockCon: '10';
  /** The text to share. */
  title?: string;
  /** The address of the picture to share (http, https or the app's own), or empty. */
  message?: string;
  /** The address the shared item links to. */
  soundCon?: string;
}

/** A service's actions: their arguments and what the success callback receives. */
interface ShellServices {
  LocalNotification: {
    /** The notification the app was launched from comes as receivedLocalNotification. */
    ready: { args: []; result: never };
    /** Shows a notification now (id: text or a number), or the share sheet. */
    addNotification: { args: [id: string | number, options: ShellNotificationOptions | ShellShareOptions]; result: never };
    /** Keeps the notification until the app goes to the background, then shows it. */
    queueNotification: { args: [id: string | number, options: ShellNotificationOptions]; result: never };
    cancelNotification: { args: [id: string | number]; result: never };
    cancelAllNotifications: { args: []; result: never };
    /** Answers the badge number. */
    getApplicationBadge: { args: []; result: number };
    /** Answers once it is set (with no value). */
    setApplicationBadge: { args: [badge: number | string]; result: undefined };
    /** Answers the push token (64 hex digits), or nothing when registration has not succeeded. */
    getPushToken: { args: []; result: string | undefined };
  };
  NotificationPlugin: {
    /** Logs the text, shows it as a notification with a sound, and answers through the error
     * callback: "StringReceived:" and the text, percent-escaped. */
    print: { args: [text: string, extra?: unknown]; result: never };
    /** Sets the badge (at least 0). */
    show: { args: [badge: number | string]; result: never };
  };
  SMSMsgPlugin: {
    /** Opens the message composer; its outcome is an alert. Recipients are separated by ",". */
    sendSms: { args: [body: string, recipients: string]; result: never };
  };
}

type ShellService = keyof ShellServices;
type ShellAction<S extends ShellService> = keyof ShellServices[S] & string;
type ShellArgs<S extends ShellService, A extends ShellAction<S>> =
  ShellServices[S][A] extends { args: infer P } ? P : never;
type ShellResult<S extends ShellService, A extends ShellAction<S>> =
  ShellServices[S][A] extends { result: infer R } ? R : never;

interface Shell {
  /**
   * Calls a native action. Without either callback the call is sent as "INVALID" and nothing
   * comes back. Returns the call's callback id.
   */
  exec<S extends ShellService, A extends ShellAction<S>>(
    success: ((result: ShellResult<S, A>) => void) | null,
    fail: ((error: any) => void) | null,
    service: S,
    action: A,
    args: ShellArgs<S, A>
  ): string;
  /** Runs fn once the page can call native code (at once, later, when it already can). */
  onDeviceReady(fn: () => void): void;
  isDeviceReady(): boolean;
  /** The ids of calls still waiting for their answer. */
  pendingCallbackIds(): string[];
  fireDocumentEvent(type: string, data?: object): void;
  callbackSuccess(callbackId: string, args: object): void;
  callbackError(callbackId: string, args: object): void;
}

/** receivedLocalNotification: a notification was tapped, or showed while the app was active. */
interface ReceivedLocalNotificationEvent extends Event {
  /** Whether the app was active when it came (false: the person tapped it). */
  active: boolean;
  /** The id the page gave addNotification, as text. */
  notificationId: string;
}

interface DocumentEventMap {
  deviceready: Event;
  receivedLocalNotification: ReceivedLocalNotificationEvent;
}

interface Window {
  shell: Shell;
  /** Called with a URL of the app's schemes that the system opened (myapp://...). */
  handleOpenURL?: (url: string) => void;
  /** Called when a page load fails. */
  loadError?: () => void;
}

declare var shell: Shell;
