export type LogLevel = 'log' | 'warn' | 'error'

type LogFn = (...args: unknown[]) => void

export interface Logger {
  log: LogFn
  warn: LogFn
  error: LogFn
}

const RANK: Record<LogLevel, number> = { log: 0, warn: 1, error: 2 }

const silent: LogFn = () => {}

/** Builds a console logger that prints the given level and everything above it. */
export function createLogger(level: LogLevel = 'log'): Logger {
  const min = RANK[level]
  // Look the console method up on each call so test spies and devtools patches see it.
  const forward =
    (name: LogLevel): LogFn =>
    (...args) => {
      console[name](...args)
    }
  return {
    log: min <= RANK.log ? forward('log') : silent,
    warn: min <= RANK.warn ? forward('warn') : silent,
    error: forward('error'),
  }
}

export const LOG_LEVEL: LogLevel = 'log'

export const logger = createLogger(LOG_LEVEL)
