import { useState } from 'react'
import { cn } from '@/lib/utils'

export interface CoverImgWithBackgroundProps {
  src: string | null | undefined
  className?: string
  imgClassName?: string
}

/** A document cover on the brand gradient; only the gradient when the image fails. */
export function CoverImgWithBackground({ src, className, imgClassName }: CoverImgWithBackgroundProps) {
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading')
  // A new address starts over.
  const [shown, setShown] = useState(src)
  if (shown !== src) {
    setShown(src)
    setState('loading')
  }
  const failed = state === 'failed' || !src

  return (
    <div
      className={cn(
        'relative flex aspect-square w-full items-end justify-center overflow-hidden bg-gradient-to-r from-cyan-400 to-blue-600',
        className,
      )}
    >
      {failed ? null : (
        <div className={cn('relative mt-[12%] h-[88%] w-5/6 overflow-hidden rounded-t-md', imgClassName)}>
          {state === 'loading' ? <div className="absolute inset-0 animate-pulse bg-gray-200" /> : null}
          <img
            src={src}
            alt=""
            draggable={false}
            loading="lazy"
            onLoad={() => setState('loaded')}
            onError={() => setState('failed')}
            className={cn('h-full w-full object-cover object-top', state === 'loading' && 'opacity-0')}
          />
        </div>
      )}
    </div>
  )
}
