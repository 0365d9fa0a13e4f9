import { useEffect, useRef, useState } from 'react'
import { TransformComponent, TransformWrapper, type ReactZoomPanPinchContentRef } from 'react-zoom-pan-pinch'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'

const MAX_ZOOM = 8

/** The scale at which the figure, as laid out, takes 70% of the window in its tighter direction. */
export function fittingZoom(width: number, height: number, windowWidth: number, windowHeight: number): number {
  if (!(width > 0 && height > 0)) return 1
  return Math.min((0.7 * windowWidth) / width, (0.7 * windowHeight) / height)
}

function ZoomView({ url }: { url: string }) {
  const view = useRef<ReactZoomPanPinchContentRef>(null)
  // 1 until the figure has loaded and can be measured.
  const [minZoom, setMinZoom] = useState(1)
  const [loaded, setLoaded] = useState(false)

  useEffect(() => {
    if (!loaded) return
    view.current?.setTransform(0, 0, minZoom, 0)
    view.current?.centerView(minZoom, 0)
  }, [loaded, minZoom])

  return (
    <TransformWrapper
      ref={view}
      minScale={minZoom}
      maxScale={MAX_ZOOM}
      initialScale={minZoom}
      limitToBounds
      centerZoomedOut
      centerOnInit
      doubleClick={{ mode: 'reset' }}
    >
      <TransformComponent
        wrapperClass="rounded-md bg-muted/40"
        wrapperStyle={{ width: '100%', height: 'min(75vh, calc(80vh - 2rem))' }}
      >
        <img
          src={url}
          alt="Figure"
          draggable={false}
          data-testid="figure-preview"
          onLoad={(event) => {
            const image = event.currentTarget
            setMinZoom(fittingZoom(image.offsetWidth, image.offsetHeight, window.innerWidth, window.innerHeight))
            setLoaded(true)
          }}
        />
      </TransformComponent>
    </TransformWrapper>
  )
}

/** An enlarged figure to zoom and pan; closing it clears `url`. */
export function ImagePreviewDialog({ url, onClose }: { url: string | null; onClose: () => void }) {
  return (
    <Dialog open={url !== null} onOpenChange={(open) => (open ? undefined : onClose())}>
      <DialogContent className="w-[80vw] max-w-[80vw] max-h-[80vh] gap-0 p-4 sm:max-w-[80vw]">
        <DialogTitle className="sr-only">Figure</DialogTitle>
        <DialogDescription className="sr-only">
          Zoom with the wheel, drag to move, double click to reset.
        </DialogDescription>
        {url !== null ? <ZoomView key={url} url={url} /> : null}
      </DialogContent>
    </Dialog>
  )
}
