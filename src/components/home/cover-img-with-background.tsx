import { useState } from 'react'
import { cn } from '@/lib/utils'

export interface CoverImgWithBackgroundProps {
  src: string | null | undefined
  className?: string
  imgClassName?: string
}

/** A document cover on the brand gradient; only the gradient when the image fails. */
export function CoverImgWithBackground({ src, className, imgClassName }: CoverImgWithBackgroundProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null)
  const failed = !src || failedSrc === src

  return (
    <div
      className={cn(
        'relative flex aspect-square w-full items-end justify-center bg-gradient-to-r from-cyan-400 to-blue-600',
        className,
      )}
    >
      {failed ? null : (
        // The grey behind the image is the placeholder while it loads; no
        // state changes on load, so a grid full of new covers stays cheap.
        <div className={cn('relative mt-[12%] h-[88%] w-5/6 rounded-t-md bg-gray-200', imgClassName)}>
          <img
            src={src}
            alt=""
            draggable={false}
            decoding="async"
            onError={() => setFailedSrc(src)}
            className="h-full w-full rounded-[inherit] object-cover object-top"
          />
        </div>
      )}
    </div>
  )
}
