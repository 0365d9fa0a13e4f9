import { toast } from 'sonner'
import { useShallow } from 'zustand/react/shallow'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Switch } from '@/components/ui/switch'
import { cn } from '@/lib/utils'
import { useFeatureFlagStore, type FeatureFlag, type FeatureFlagTag } from '@/stores/feature-flag-store'

export const featureFlagTagColors: Record<FeatureFlagTag, string> = {
  'Dev Tool': 'bg-purple-100 text-purple-800',
  'Needs UI Design': 'bg-yellow-100 text-yellow-800',
  'Needs Backend': 'bg-red-100 text-red-800',
  'Needs Frontend': 'bg-blue-100 text-blue-800',
  'Ready For Review': 'bg-green-100 text-green-800',
  'In Staging': 'bg-green-100 text-green-800',
  Disabled: 'bg-gray-100 text-gray-700',
}

function FlagCard({ flag }: { flag: FeatureFlag }) {
  const value = useFeatureFlagStore((state) => state.flags[flag])
  const { description, tags } = useFeatureFlagStore((state) => state.metadata[flag])
  const setFlag = useFeatureFlagStore((state) => state.setFlag)
  const id = `feature-flag-${flag}`

  return (
    <li className="flex items-center gap-4 rounded-lg border p-4">
      <div className="min-w-0 flex-1">
        <label htmlFor={id} className="block font-bold break-all">
          {flag}
        </label>
        {description ? <p className="mt-1 text-sm text-muted-foreground">{description}</p> : null}
        {tags.length > 0 ? (
          <div className="mt-2 flex flex-wrap gap-1.5">
            {tags.map((tag) => (
              <Badge key={tag} className={cn('border-transparent', featureFlagTagColors[tag])}>
                #{tag}
              </Badge>
            ))}
          </div>
        ) : null}
      </div>
      <Switch id={id} checked={value} onCheckedChange={(checked) => setFlag(flag, checked)} />
    </li>
  )
}

/** Developer dialog: flips flags until the page reloads. */
export function FeatureFlagsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const flags = useFeatureFlagStore(useShallow((state) => Object.keys(state.flags) as FeatureFlag[]))

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex h-[80vh] flex-col sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>Feature Flags 🚩</DialogTitle>
          <DialogDescription className="sr-only">Switch features on or off until the page reloads.</DialogDescription>
        </DialogHeader>
        <div className="-mx-6 min-h-0 flex-1 overflow-y-auto px-6">
          <Button variant="outline" onClick={() => toast.info("I'm a toast!")}>
            Show Toast
          </Button>
          <ul className="mt-4 grid gap-3 pb-1">
            {flags.map((flag) => (
              <FlagCard key={flag} flag={flag} />
            ))}
          </ul>
        </div>
      </DialogContent>
    </Dialog>
  )
}
