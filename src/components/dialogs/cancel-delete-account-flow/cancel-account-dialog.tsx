// Placeholder until the exit flow lands; the plan page and the profile page host it.
export interface ExitFlowDialogProps {
  isDeleteAccount: boolean
}

export function ExitFlowDialog({ isDeleteAccount }: ExitFlowDialogProps) {
  return <div>{isDeleteAccount ? 'Why are you deleting your account?' : 'Why are you canceling?'}</div>
}
