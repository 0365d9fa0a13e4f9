import type { ComponentProps } from 'react'

// The icon library carries no brand marks, so the two store buttons draw their own.

type IconProps = Omit<ComponentProps<'svg'>, 'children'>

export function AppleLogo(props: IconProps) {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden data-icon="apple" {...props}>
      <path d="M16.5 12.6c0-2 1.6-3 1.7-3.1-1-1.4-2.4-1.6-2.9-1.6-1.2-.1-2.4.7-3 .7-.6 0-1.6-.7-2.6-.7-1.3 0-2.6.8-3.3 2-1.4 2.4-.4 6 1 8 .7 1 1.5 2 2.5 2 1 0 1.4-.6 2.6-.6s1.5.6 2.6.6c1.1 0 1.8-1 2.4-2 .8-1.1 1.1-2.2 1.1-2.3 0 0-2.1-.8-2.1-3Z" />
      <path d="M14.6 6.5c.5-.7.9-1.6.8-2.5-.8 0-1.8.5-2.3 1.2-.5.6-.9 1.5-.8 2.4.9.1 1.8-.4 2.3-1.1Z" />
    </svg>
  )
}

export function AndroidIcon(props: IconProps) {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden data-icon="android" {...props}>
      {/* The head with its eyes cut out. */}
      <path
        fillRule="evenodd"
        d="M6 10.5a6 6 0 0 1 12 0Zm2.7-2.7a.8.8 0 1 0 1.6 0a.8.8 0 1 0-1.6 0Zm5 0a.8.8 0 1 0 1.6 0a.8.8 0 1 0-1.6 0Z"
      />
      <path
        d="M8 3.6l1.3 1.9M16 3.6l-1.3 1.9"
        stroke="currentColor"
        strokeWidth="1"
        strokeLinecap="round"
        fill="none"
      />
      <rect x="6" y="11.3" width="12" height="8" rx="1.5" />
      <rect x="3.2" y="11.3" width="2" height="6" rx="1" />
      <rect x="18.8" y="11.3" width="2" height="6" rx="1" />
      <rect x="8.5" y="18" width="2" height="4" rx="1" />
      <rect x="13.5" y="18" width="2" height="4" rx="1" />
    </svg>
  )
}
