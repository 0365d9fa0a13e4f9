import { CopyIcon } from 'lucide-react'
import avatar1 from '@/assets/images/avatar-1.png'
import avatar2 from '@/assets/images/avatar-2.png'
import avatar3 from '@/assets/images/avatar-3.png'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { WEB_HOST_URL } from '@/lib/env'

// Placeholders until the referral programme hands out real links.
export const REFERRAL_SHARE_LINK = `${WEB_HOST_URL}/refer/your-invite`
export const REFERRAL_SECOND_LINK = `${WEB_HOST_URL}/invite`

function ShareField({ id, label, value }: { id: string; label: string; value: string }) {
  return (
    <div className="grid gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      <div className="flex gap-2">
        <Input id={id} readOnly value={value} />
        {/* No effect yet, like the links themselves. */}
        <Button variant="outline" size="icon" aria-label={`Copy ${label}`}>
          <CopyIcon aria-hidden />
        </Button>
      </div>
    </div>
  )
}

/** Invites a friend. Only reachable behind a flag that no build turns on. */
export function ReferAFriendDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} aria-describedby={undefined}>
        <div className="flex justify-center -space-x-3">
          {[avatar1, avatar2, avatar3].map((src) => (
            <img key={src} src={src} alt="" className="size-12 rounded-full border-2 border-background object-cover" />
          ))}
        </div>
        <div className="grid gap-1 text-center">
          <DialogTitle>Refer a friend</DialogTitle>
          <p className="text-sm text-muted-foreground">
            Give 1 month get 1 month free
            <br />
            when they subscribe.
          </p>
        </div>
        <ShareField id="refer-share-link" label="Share link" value={REFERRAL_SHARE_LINK} />
        <ShareField id="refer-share-link-2" label="Share Link" value={REFERRAL_SECOND_LINK} />
        <Button variant="outline" className="w-full" onClick={() => onOpenChange(false)}>
          Close
        </Button>
      </DialogContent>
    </Dialog>
  )
}
