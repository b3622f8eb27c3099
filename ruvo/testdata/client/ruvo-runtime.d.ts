// What the generated client imports: the page's calls, events and channels.
export declare function call(method: string, ...args: unknown[]): Promise<any>;
export interface Subscription<T> {
  on(listener: (value: T) => void): () => void;
}
export declare function event<T>(name: string): Subscription<T>;
export declare class Channel<T> {
  on(listener: (value: T) => void): void;
  close(): void;
}
export interface ThemePreferences {
  accent: string;
  reduceMotion: boolean;
  reduceTransparency: boolean;
  highContrast: boolean;
  textScale: number;
}
export declare function channel<T>(listener: (value: T) => void): Channel<T>;
