import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useState,
  type ComponentProps,
  type ReactNode,
  type RefObject,
} from 'react'
import { Dialog, DialogContent, DialogTrigger } from '@/components/ui/dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { cn } from '@/lib/utils'

export interface DialogCloseContextValue {
  closeDialog: () => void
  /** Only a `DialogCloseProvider` says whether its dialog is open. */
  open?: boolean
}

// Outside any dialog, closing does nothing.
export const DialogCloseContext = createContext<DialogCloseContextValue>({ closeDialog: () => {} })

export function useDialogClose(): DialogCloseContextValue {
  return useContext(DialogCloseContext)
}

interface DialogDropdownContextValue {
  /** An entry's dialog opened or closed; a close also closes the menu. */
  setDialogOpen: (open: boolean) => void
}

const DialogDropdownContext = createContext<DialogDropdownContextValue | null>(null)

export interface DialogDropdownProps {
  trigger: ReactNode
  children: ReactNode
  /** Owner-held open state of the menu. */
  open?: boolean
  setOpen?: (open: boolean) => void
  /** Called on every open or close of the menu, before it is applied. */
  onOpenChange?: (open: boolean) => void
  triggerRef?: RefObject<HTMLButtonElement | null>
  contentProps?: Omit<ComponentProps<typeof DropdownMenuContent>, 'children'>
}

/**
 * A dropdown menu whose `DialogItem` entries open dialogs. While a dialog is
 * open the menu stays open with its content hidden, so closing the dialog
 * closes the menu and focus goes back to the trigger.
 */
export function DialogDropdown({
  trigger,
  children,
  open: externalOpen,
  setOpen: setExternalOpen,
  onOpenChange,
  triggerRef,
  contentProps,
}: DialogDropdownProps) {
  const [internalOpen, setInternalOpen] = useState(false)
  const [dialogOpen, setDialogOpenState] = useState(false)
  const open = externalOpen ?? internalOpen

  const changeOpen = useCallback(
    (next: boolean) => {
      onOpenChange?.(next)
      if (setExternalOpen) setExternalOpen(next)
      else setInternalOpen(next)
    },
    [onOpenChange, setExternalOpen],
  )

  const context = useMemo<DialogDropdownContextValue>(
    () => ({
      setDialogOpen: (next) => {
        setDialogOpenState(next)
        if (!next) changeOpen(false)
      },
    }),
    [changeOpen],
  )

  const { className, ...restContentProps } = contentProps ?? {}

  return (
    <DialogDropdownContext.Provider value={context}>
      {/* Not modal: the page stays usable while the menu is open. */}
      <DropdownMenu open={open} onOpenChange={changeOpen} modal={false}>
        <DropdownMenuTrigger asChild ref={triggerRef}>
          {trigger}
        </DropdownMenuTrigger>
        <DropdownMenuContent
          {...restContentProps}
          // Hidden, not unmounted: the open dialog lives inside it.
          className={cn(className, dialogOpen && 'hidden')}
        >
          {children}
        </DropdownMenuContent>
      </DropdownMenu>
    </DialogDropdownContext.Provider>
  )
}

export interface DialogItemProps {
  /** What the menu entry shows. */
  triggerChildren: ReactNode
  children: ReactNode
  open?: boolean
  setOpen?: (open: boolean) => void
  /** Called on every open or close of the entry's dialog. */
  onOpenChange?: (open: boolean) => void
  className?: string
  contentClassName?: string
  variant?: 'default' | 'destructive'
}

/** A menu entry that opens a dialog instead of closing the menu. */
export function DialogItem({
  triggerChildren,
  children,
  open: externalOpen,
  setOpen: setExternalOpen,
  onOpenChange,
  className,
  contentClassName,
  variant,
}: DialogItemProps) {
  const dropdown = useContext(DialogDropdownContext)
  const [internalOpen, setInternalOpen] = useState(false)
  const open = externalOpen ?? internalOpen

  const changeOpen = useCallback(
    (next: boolean) => {
      onOpenChange?.(next)
      if (setExternalOpen) setExternalOpen(next)
      else setInternalOpen(next)
      dropdown?.setDialogOpen(next)
    },
    [onOpenChange, setExternalOpen, dropdown],
  )

  const closeContext = useMemo<DialogCloseContextValue>(() => ({ closeDialog: () => changeOpen(false) }), [changeOpen])

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      <DialogTrigger asChild>
        <DropdownMenuItem
          variant={variant}
          className={className}
          // Keep the menu open; the dialog takes over.
          onSelect={(event) => event.preventDefault()}
        >
          {triggerChildren}
        </DropdownMenuItem>
      </DialogTrigger>
      <DialogContent showCloseButton={false} aria-describedby={undefined} className={contentClassName}>
        <DialogCloseContext.Provider value={closeContext}>{children}</DialogCloseContext.Provider>
      </DialogContent>
    </Dialog>
  )
}

export interface DialogCloseProviderProps {
  children: ReactNode
  /** The element that opens the dialog. */
  trigger?: ReactNode
  open?: boolean
  onOpenChange?: (open: boolean) => void
  contentClassName?: string
  showCloseButton?: boolean
}

/** A free-standing dialog that hands its content `closeDialog` and `open`. */
export function DialogCloseProvider({
  children,
  trigger,
  open: externalOpen,
  onOpenChange,
  contentClassName,
  showCloseButton = false,
}: DialogCloseProviderProps) {
  const [internalOpen, setInternalOpen] = useState(false)
  const open = externalOpen ?? internalOpen
  const changeOpen = useCallback(
    (next: boolean) => {
      onOpenChange?.(next)
      if (externalOpen === undefined) setInternalOpen(next)
    },
    [onOpenChange, externalOpen],
  )
  const value = useMemo<DialogCloseContextValue>(
    () => ({ closeDialog: () => changeOpen(false), open }),
    [changeOpen, open],
  )

  return (
    <Dialog open={open} onOpenChange={changeOpen}>
      {trigger ? <DialogTrigger asChild>{trigger}</DialogTrigger> : null}
      <DialogContent showCloseButton={showCloseButton} aria-describedby={undefined} className={contentClassName}>
        <DialogCloseContext.Provider value={value}>{children}</DialogCloseContext.Provider>
      </DialogContent>
    </Dialog>
  )
}
